#pragma once
// The queue tables' loading at start, run by the service thread once the panel has started:
// the catalogue's tables are opened and checked, and each list is laid out again for its
// loaded rows on the panel's own thread.
namespace jx {

class JXapp;

void SourceQ_Load(JXapp& app);
void OutQ_Load(JXapp& app);

}  // namespace jx
