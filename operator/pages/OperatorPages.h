#pragma once
// The operator's pages, registered in their order when the panel is made.
namespace jx {

void RegisterOperatorPages();

}  // namespace jx
