// The keys of SDL's message boxes on X11. SDL's box there takes no keyboard
// focus of its own: without a window manager, or while the main window holds
// the focus, Return and Escape went to the main window and only a click on
// the button closed the box. While a BoxKeys lives, a helper thread on an X
// connection of its own waits for the box's window (a new top-level window
// with the box's caption), gives it the keyboard focus, and makes Space
// press the default button as Return does (Return, keypad Enter and Escape
// SDL's box reads itself). Elsewhere (no X display, another video driver)
// it does nothing.
#pragma once

#include <memory>
#include <string>

namespace plat::detail {

class BoxKeys {
public:
    explicit BoxKeys(const std::string& caption);
    ~BoxKeys();
    BoxKeys(const BoxKeys&) = delete;
    BoxKeys& operator=(const BoxKeys&) = delete;

private:
    struct Helper;
    std::unique_ptr<Helper> helper;
};

}  // namespace plat::detail
