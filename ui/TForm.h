// SPDX-License-Identifier: MIT
// A window built from a layout description: it owns its components, wires its handlers
// by name and runs its creation handler before it is first shown.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "TControl.h"

namespace ui {

enum class TPosition { poDesigned, poScreenCenter };

class TForm : public QWidget, public TControl {
    Q_OBJECT
public:
    using Handler = std::function<void(core::TComponent* sender)>;

    explicit TForm(core::TComponent* owner);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    TControl* ActiveControl() const { return activeControl_; }

    // Caption, Position, BorderStyle, BorderIcons, ClientWidth, ClientHeight,
    // PixelsPerInch (must be the design resolution), OnCreate, and TControl's.
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    bool IsReferenceProperty(std::string_view name) const override;
    bool SetReference(std::string_view name, core::TComponent* target) override;
    void Loaded() override;

protected:
    // The handlers the layout may name (OnCreate = FormCreate); give them before reading.
    void SetHandlers(std::map<std::string, Handler, std::less<>> handlers);
    // Reads the layout from a Qt resource and builds the components it describes; the
    // layout's top object must be of class `className`. Throws LayoutError.
    void ReadLayout(const QString& resource, std::string_view className);
    // The component of the layout with this name and class; throws LayoutError otherwise.
    template <class T> T* Component(std::string_view name) const {
        T* found = dynamic_cast<T*>(FindComponent(name));
        if (!found)
            ThrowMissing(name);
        return found;
    }
    // Runs the creation handler; an exception escaping it is reported and the creation
    // goes on.
    void DoCreate();

    void Notification(core::TComponent* component) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    [[noreturn]] void ThrowMissing(std::string_view name) const;
    void SetTabOrderChain();

    std::map<std::string, Handler, std::less<>> handlers_;
    Handler onCreate_;
    TPosition position_ = TPosition::poDesigned;
    TControl* activeControl_ = nullptr;
    bool shown_ = false;
};

} // namespace ui
