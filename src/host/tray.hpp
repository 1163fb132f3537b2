#pragma once
// A notification-area icon with a menu. Loop thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/image.hpp"
#include "support/result.hpp"

namespace zanvo::host {

struct MenuItem {
    std::string id;
    std::string text;  // shown as is: no accelerator, no mnemonic
    bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<RgbaImage> icon;  // an image that cannot be made shows none
    std::vector<MenuItem> menu;     // opened by a right click
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

class Tray {
public:
    virtual ~Tray() = default;  // removes the icon
    virtual const std::string& id() const = 0;
    virtual Status set_icon(const RgbaImage& image) = 0;
    virtual Status set_tooltip(const std::string& text) = 0;
};

class TrayFactory {
public:
    virtual ~TrayFactory() = default;
    // Fails when there is no notification area to put the icon in.
    virtual Result<std::unique_ptr<Tray>> create(TraySpec spec) = 0;
};

}  // namespace zanvo::host
