#pragma once
// The drawings the composer asks for after an edit; the pages implement them.
namespace jx {

class ComposerView {
public:
    virtual ~ComposerView() = default;
    virtual void DrawLayoutView() = 0;
    virtual void RedrawSourceList() = 0;
    virtual void RedrawJobList() = 0;
};

}  // namespace jx
