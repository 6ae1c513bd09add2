#pragma once
// A parameter may carry a companion page: the on-screen keyboard that edits the parameter shows
// the page beside its keys, offers it every command first and refreshes it as the value changes.
// The pairing lives here, beside the keyboard, so parameters stay free of the toolkit.
namespace zkf {

class ZKFparm;
class ZKFpage;

// Pairs the page with the parameter; null removes the pairing.
void SetKeyboardCompanion(const ZKFparm& parameter, ZKFpage* page);
ZKFpage* KeyboardCompanion(const ZKFparm& parameter);

}  // namespace zkf
