// The X screen grab of the display tests, built into this suite in a file of its own: the X
// headers' macros must not meet the toolkit's names.
#include "tests/platform/display/XScreenGrab.cpp"
