/*
 * Puts an icon with a menu into the notification area and turns the toolkit's signals into the
 * host's callbacks. The factory refuses when no such area exists; otherwise it hands the TraySpec
 * to a QtTray, which builds menu and icon from it and keeps it for later. Menu choices reach
 * on_menu with the item's id, and icon clicks reach on_event through activated().
 */
#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "host/qt/qt_internal.hpp"

namespace zanvo::host::qt {

namespace {

class QtTray final : public Tray {
public:
    explicit QtTray(TraySpec spec) : spec_(std::move(spec)) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        menu_ = std::make_unique<QMenu>();
        for (const auto& item : spec_.menu) {
            // Shown as given: an ampersand is text, not a mnemonic.
            QString text = QString::fromStdString(item.text);
            // "R&D" is handed over as "R&&D" and appears as "R&D".
            text.replace(QLatin1Char('&'), QLatin1String("&&"));
            QAction* action = menu_->addAction(text);
            action->setEnabled(item.enabled);
            // The id is copied into the closure, but the callback is read from spec_ at the time
            // of the click.
            QObject::connect(action, &QAction::triggered, action, [this, id = item.id] {
                if (spec_.on_menu) spec_.on_menu(id);
            });
        }
        icon_->setContextMenu(menu_.get());
        icon_->setToolTip(QString::fromStdString(spec_.tooltip));
        // A bad image does not stop the tray from being made; it just starts without this icon.
        if (spec_.icon) (void)set_icon(*spec_.icon);
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
        icon_->show();
    }
    ~QtTray() override {
        // The icon does not own the menu, so it is hidden and let go of the menu before either is
        // deleted.
        icon_->hide();
        icon_->setContextMenu(nullptr);
    }

    const std::string& id() const override { return spec_.id; }

    Status set_icon(const RgbaImage& image) override {
        const QImage img = to_qimage(image);
        if (img.isNull()) return fail("invalid tray image");
        icon_->setIcon(QIcon(QPixmap::fromImage(img)));
        return {};
    }

    Status set_tooltip(const std::string& text) override {
        icon_->setToolTip(QString::fromStdString(text));
        return {};
    }

private:
    void activated(QSystemTrayIcon::ActivationReason reason) {
        if (!spec_.on_event) return;
        // The toolkit reports whole clicks only; the notification area decides when one happened.
        TrayEvent event;
        switch (reason) {
            case QSystemTrayIcon::Trigger:
                event = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
                break;
            case QSystemTrayIcon::DoubleClick:
                event = {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up};
                break;
            case QSystemTrayIcon::MiddleClick:
                event = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up};
                break;
            case QSystemTrayIcon::Context:
                event = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up};
                break;
            // Activations without a matching event, such as Unknown, are dropped.
            default:
                return;
        }
        // popup() returns at once, so the event goes out while the menu is open. A right click
        // needs no such call, since the menu is set as the icon's context menu.
        if (spec_.menu_on_left_click && reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
        spec_.on_event(event);
    }

    // Members die in reverse order: the icon first, then the menu, and last the spec their
    // callbacks read.
    TraySpec spec_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace

Result<std::unique_ptr<Tray>> QtTrayFactory::create(TraySpec spec) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return fail("no notification area to show a tray icon in");
    return std::unique_ptr<Tray>(std::make_unique<QtTray>(std::move(spec)));
}

}  // namespace zanvo::host::qt
