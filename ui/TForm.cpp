// SPDX-License-Identifier: MIT
#include "TForm.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "ComponentRegistry.h"
#include "LayoutReader.h"
#include "TApplication.h"
#include "Texts.h"
#include "core/PropertyTable.h"

namespace ui {

// Turns layout properties into the settings of a top-level Qt window and handles its first
// showing, resizing and closing. Handlers must be registered through SetHandlers() before
// ReadLayout(), because OnCreate is looked up by name as soon as it is set; DoCreate() later runs
// the handler found. Loaded() needs the child controls in place to build the tab chain and align
// them. Position and ActiveControl are merely stored while reading and take effect in the first
// showEvent(). The Qt parent is null, so the owner is passed to the component side alone.
TForm::TForm(core::TComponent* owner) : QWidget(nullptr, Qt::Window), TControl(owner, *this) {}

bool TForm::SetProperty(std::string_view name, const core::PropertyValue& value) {
    static constexpr core::Named<TPosition> kPositions[] = {
        {"poScreenCenter", TPosition::poScreenCenter}, {"poDesigned", TPosition::poDesigned}};
    static constexpr core::Named<Qt::WindowFlags> kBorderIcons[] = {
        {"biSystemMenu", Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint},
        {"biMinimize", Qt::WindowMinimizeButtonHint},
        {"biMaximize", Qt::WindowMaximizeButtonHint}};
    static const auto properties =
        core::PropertyTable<TForm>()
            .Add<std::string>("Caption",
                              [](TForm& f, const std::string& text) {
                                  f.SetCaption(QString::fromStdString(text));
                              })
            .AddNamed("Position", kPositions,
                      [](TForm& f, TPosition position) { f.position_ = position; })
            // A normal, sizeable window frame is all Qt gives a QWidget window.
            .Add<core::Identifier>(
                "BorderStyle",
                [](TForm&, const core::Identifier& id) { return id.name == "bsSizeable"; })
            .AddNamedSet("BorderIcons", kBorderIcons,
                         [](TForm& f, const std::vector<Qt::WindowFlags>& icons) {
                             // Qt::CustomizeWindowHint turns off the default title bar buttons, so
                             // the window gets those named in the set and no others.
                             Qt::WindowFlags flags =
                                 Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
                             for (Qt::WindowFlags icon : icons)
                                 flags |= icon;
                             // Qt hides a window that is already visible when its flags change, so
                             // this belongs before the first show.
                             f.setWindowFlags(flags);
                         })
            .Add<int64_t>("ClientWidth",
                          [](TForm& f, int64_t n) {
                              // Each of the two size properties keeps the other dimension as it
                              // is, so they may come in either order.
                              f.resize(ScaleFromDesign(static_cast<int>(n)), f.height());
                          })
            .Add<int64_t>("ClientHeight",
                          [](TForm& f, int64_t n) {
                              f.resize(f.width(), ScaleFromDesign(static_cast<int>(n)));
                          })
            .Add<int64_t>("PixelsPerInch",
                          [](TForm&, int64_t n) { return n == kDesignPixelsPerInch; })
            .Add<core::Identifier>("OnCreate", [](TForm& f, const core::Identifier& id) {
                // A name that was not registered is refused, which makes a misspelt handler show
                // up while the layout is read and not as a silent gap later.
                const auto handler = f.handlers_.find(id.name);
                if (handler == f.handlers_.end())
                    return false;
                f.onCreate_ = handler->second;
                return true;
            });
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
    return TControl::SetProperty(name, value);
}

bool TForm::IsReferenceProperty(std::string_view name) const {
    return name == "ActiveControl";
}

bool TForm::SetReference(std::string_view name, core::TComponent* target) {
    // The cast gives null for a null target as well as for a component that is no control; both
    // are refused, and so is the form itself.
    auto* control = dynamic_cast<TControl*>(target);
    if (name != "ActiveControl" || !control || control == this)
        return false;
    activeControl_ = control;
    // Lets Notification() clear the pointer when the control goes away, so that showEvent() does
    // not use a dangling one.
    FreeNotification(control);
    return true;
}

void TForm::Notification(core::TComponent* component) {
    if (component == activeControl_)
        activeControl_ = nullptr;
}

void TForm::Loaded() {
    SetTabOrderChain();
    AlignChildren();
}

void TForm::SetHandlers(std::map<std::string, Handler, std::less<>> handlers) {
    handlers_ = std::move(handlers);
}

void TForm::ReadLayout(const QString& resource, std::string_view className) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw LayoutError(texts::kLayoutUnreadable.arg(resource));
    // The qualification is needed: inside the class, the plain name finds the member function and
    // not the free one.
    ui::ReadLayout(file.readAll().toStdString(), *this, className, ComponentRegistry::Standard());
}

void TForm::ThrowMissing(std::string_view name) const {
    throw LayoutError(
        texts::kLayoutMissingComponent.arg(QString::fromUtf8(name.data(), name.size())));
}

void TForm::DoCreate() {
    // Calling an empty std::function would throw, and a layout without OnCreate is valid.
    if (!onCreate_)
        return;
    try {
        onCreate_(this);
    } catch (...) {
        TApplication::HandleException(std::current_exception());
    }
}

// Qt's tab chain follows the layout's TabOrder: depth first, siblings by TabOrder.
void TForm::SetTabOrderChain() {
    std::vector<QWidget*> chain;
    // A std::function, since a lambda held in an auto variable cannot call itself by name.
    std::function<void(QWidget&)> visit = [&](QWidget& parent) {
        std::vector<TControl*> children;
        // The cast skips children that are not controls, such as helper objects, and nothing below
        // them is visited.
        for (QObject* child : parent.children())
            if (auto* control = dynamic_cast<TControl*>(child))
                children.push_back(control);
        // Stable, so siblings with the same TabOrder keep the order of Qt's child list.
        std::stable_sort(children.begin(), children.end(),
                         [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
        for (TControl* control : children) {
            chain.push_back(&control->Widget());
            // The control comes first, then its children, then its next sibling. A panel with
            // TabOrder 0 holding edits 0 and 1, beside a button with TabOrder 1, gives panel,
            // first edit, second edit, button.
            visit(control->Widget());
        }
    };
    visit(*this);
    // Links neighbours from front to back, as each call builds on the one before. An empty chain
    // or a single control needs no link.
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm::showEvent(QShowEvent* event) {
    // Later shows keep the place and focus the user left the window with.
    if (!shown_) {
        shown_ = true;
        if (position_ == TPosition::poScreenCenter) {
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                // The frame includes title bar and borders, and move() places a window by its
                // frame. An 800 x 600 frame on a free area of 1920 x 1040 at the origin goes to
                // (560, 220).
                QRect frame = frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                move(frame.topLeft());
            }
        }
        if (activeControl_)
            activeControl_->Widget().setFocus(Qt::OtherFocusReason);
    }
    QWidget::showEvent(event);
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AlignChildren();
}

void TForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The application hears of the closing after the base class has handled the event, and not at
    // all if it ends up ignored or no application object exists.
    if (event->isAccepted())
        if (TApplication* app = TApplication::Instance())
            app->FormClosed(this);
}

} // namespace ui
