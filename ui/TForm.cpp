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

namespace ui {

TForm::TForm(core::TComponent* owner) : QWidget(nullptr, Qt::Window), TControl(owner, *this) {}

bool TForm::SetProperty(std::string_view name, const core::PropertyValue& value) {
    const auto* id = std::get_if<core::Identifier>(&value);
    if (name == "Caption") {
        const auto* text = std::get_if<std::string>(&value);
        if (text)
            SetCaption(QString::fromStdString(*text));
        return text != nullptr;
    }
    if (name == "Position") {
        if (id && id->name == "poScreenCenter")
            position_ = TPosition::poScreenCenter;
        else if (id && id->name == "poDesigned")
            position_ = TPosition::poDesigned;
        else
            return false;
        return true;
    }
    if (name == "BorderStyle") // a normal, sizeable window frame is all Qt gives a QWidget window
        return id && id->name == "bsSizeable";
    if (name == "BorderIcons") {
        const auto* icons = std::get_if<core::IdentifierSet>(&value);
        if (!icons)
            return false;
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        for (const std::string& icon : *icons) {
            if (icon == "biSystemMenu")
                flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            else if (icon == "biMinimize")
                flags |= Qt::WindowMinimizeButtonHint;
            else if (icon == "biMaximize")
                flags |= Qt::WindowMaximizeButtonHint;
            else
                return false;
        }
        setWindowFlags(flags);
        return true;
    }
    if (name == "ClientWidth" || name == "ClientHeight") {
        const auto* n = std::get_if<int64_t>(&value);
        if (!n)
            return false;
        const int v = ScaleFromDesign(static_cast<int>(*n));
        if (name == "ClientWidth")
            resize(v, height());
        else
            resize(width(), v);
        return true;
    }
    if (name == "PixelsPerInch") {
        const auto* n = std::get_if<int64_t>(&value);
        return n && *n == kDesignPixelsPerInch;
    }
    if (name == "OnCreate") {
        const auto handler = id ? handlers_.find(id->name) : handlers_.end();
        if (handler == handlers_.end())
            return false;
        onCreate_ = handler->second;
        return true;
    }
    return TControl::SetProperty(name, value);
}

bool TForm::IsReferenceProperty(std::string_view name) const {
    return name == "ActiveControl";
}

bool TForm::SetReference(std::string_view name, core::TComponent* target) {
    auto* control = dynamic_cast<TControl*>(target);
    if (name != "ActiveControl" || !control || control == this)
        return false;
    activeControl_ = control;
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
    ui::ReadLayout(file.readAll().toStdString(), *this, className, ComponentRegistry::Standard());
}

void TForm::ThrowMissing(std::string_view name) const {
    throw LayoutError(
        texts::kLayoutMissingComponent.arg(QString::fromUtf8(name.data(), name.size())));
}

void TForm::DoCreate() {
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
    std::function<void(QWidget&)> visit = [&](QWidget& parent) {
        std::vector<TControl*> children;
        for (QObject* child : parent.children())
            if (auto* control = dynamic_cast<TControl*>(child))
                children.push_back(control);
        std::stable_sort(children.begin(), children.end(),
                         [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
        for (TControl* control : children) {
            chain.push_back(&control->Widget());
            visit(control->Widget());
        }
    };
    visit(*this);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        if (position_ == TPosition::poScreenCenter) {
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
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
    if (event->isAccepted())
        if (TApplication* app = TApplication::Instance())
            app->FormClosed(this);
}

} // namespace ui
