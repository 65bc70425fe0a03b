#include "TControl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdlib>

namespace ui {

int ScaleFromDesign(int designPixels) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kDesignPixelsPerInch;
    return static_cast<int>(std::lround(designPixels * dpi / kDesignPixelsPerInch));
}

std::optional<QColor> ColorFromIdentifier(const core::PropertyValue& value) {
    const auto* id = std::get_if<core::Identifier>(&value);
    if (!id)
        return std::nullopt;
    const QPalette palette = QApplication::palette();
    if (id->name == "clBtnFace")
        return palette.color(QPalette::Button);
    if (id->name == "clWindow")
        return palette.color(QPalette::Base);
    if (id->name == "clWindowText")
        return palette.color(QPalette::Text);
    if (id->name == "clBlack")
        return QColor(Qt::black);
    if (id->name == "clWhite")
        return QColor(Qt::white);
    return std::nullopt;
}

bool SetFontProperty(std::string_view key, const core::PropertyValue& value, QFont& font,
                     QColor& color) {
    if (key == "Name") {
        const auto* name = std::get_if<std::string>(&value);
        if (!name)
            return false;
        font.setFamily(QString::fromStdString(*name));
        font.setStyleHint(QFont::SansSerif);
        return true;
    }
    if (key == "Height") {
        // Negative: the height of the characters in design pixels, as such layouts store it.
        const auto* height = std::get_if<int64_t>(&value);
        if (!height || *height == 0)
            return false;
        font.setPixelSize(ScaleFromDesign(static_cast<int>(std::llabs(*height))));
        return true;
    }
    if (key == "Color") {
        const auto c = ColorFromIdentifier(value);
        if (c)
            color = *c;
        return c.has_value();
    }
    if (key == "Style") {
        const auto* styles = std::get_if<core::IdentifierSet>(&value);
        if (!styles)
            return false;
        font.setBold(false);
        font.setItalic(false);
        font.setUnderline(false);
        font.setStrikeOut(false);
        for (const std::string& s : *styles) {
            if (s == "fsBold")
                font.setBold(true);
            else if (s == "fsItalic")
                font.setItalic(true);
            else if (s == "fsUnderline")
                font.setUnderline(true);
            else if (s == "fsStrikeOut")
                font.setStrikeOut(true);
            else
                return false;
        }
        return true;
    }
    return false;
}

TControl::TControl(core::TComponent* owner, QWidget& widget)
    : core::TComponent(owner), widget_(widget) {}

bool TControl::SetProperty(std::string_view name, const core::PropertyValue& value) {
    if (name == "Left" || name == "Top" || name == "Width" || name == "Height") {
        const auto* n = std::get_if<int64_t>(&value);
        if (!n)
            return false;
        const int v = ScaleFromDesign(static_cast<int>(*n));
        QRect g = widget_.geometry();
        if (name == "Left")
            g.moveLeft(v);
        else if (name == "Top")
            g.moveTop(v);
        else if (name == "Width")
            g.setWidth(v);
        else
            g.setHeight(v);
        widget_.setGeometry(g);
        return true;
    }
    if (name == "TabOrder") {
        const auto* n = std::get_if<int64_t>(&value);
        if (n)
            tabOrder_ = static_cast<int>(*n);
        return n != nullptr;
    }
    if (name == "Align") {
        static constexpr std::pair<std::string_view, TAlign> kAligns[] = {
            {"alNone", TAlign::alNone},     {"alTop", TAlign::alTop},
            {"alBottom", TAlign::alBottom}, {"alLeft", TAlign::alLeft},
            {"alRight", TAlign::alRight},   {"alClient", TAlign::alClient}};
        const auto* id = std::get_if<core::Identifier>(&value);
        for (const auto& [text, align] : kAligns) {
            if (id && id->name == text) {
                align_ = align;
                return true;
            }
        }
        return false;
    }
    if (name == "TabStop") {
        const auto* on = std::get_if<bool>(&value);
        if (on)
            widget_.setFocusPolicy(*on ? Qt::StrongFocus : Qt::NoFocus);
        return on != nullptr;
    }
    if (name == "ParentFont") {
        // Qt widgets take their parent's font unless given one of their own.
        const auto* on = std::get_if<bool>(&value);
        if (on && *on)
            widget_.setFont(QFont());
        return on != nullptr;
    }
    if (name == "Color") {
        const auto c = ColorFromIdentifier(value);
        if (!c)
            return false;
        QPalette palette = widget_.palette();
        palette.setColor(widget_.backgroundRole(), *c);
        widget_.setPalette(palette);
        widget_.setAutoFillBackground(true);
        return true;
    }
    if (name.starts_with("Font.")) {
        QFont font = widget_.font();
        QColor color = widget_.palette().color(QPalette::WindowText);
        if (!SetFontProperty(name.substr(5), value, font, color))
            return false;
        widget_.setFont(font);
        QPalette palette = widget_.palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        widget_.setPalette(palette);
        return true;
    }
    return core::TComponent::SetProperty(name, value);
}

QRect TControl::AlignArea() const {
    return widget_.rect();
}

void TControl::AlignChildren() {
    QRect area = AlignArea();
    TControl* client = nullptr;
    for (QObject* child : widget_.children()) {
        auto* control = dynamic_cast<TControl*>(child);
        if (!control || control->Align() == TAlign::alNone)
            continue;
        QWidget& w = control->Widget();
        switch (control->Align()) {
        case TAlign::alTop:
            w.setGeometry(area.left(), area.top(), area.width(), w.height());
            area.setTop(area.top() + w.height());
            break;
        case TAlign::alBottom:
            w.setGeometry(area.left(), area.bottom() + 1 - w.height(), area.width(), w.height());
            area.setBottom(area.bottom() - w.height());
            break;
        case TAlign::alLeft:
            w.setGeometry(area.left(), area.top(), w.width(), area.height());
            area.setLeft(area.left() + w.width());
            break;
        case TAlign::alRight:
            w.setGeometry(area.right() + 1 - w.width(), area.top(), w.width(), area.height());
            area.setRight(area.right() - w.width());
            break;
        case TAlign::alClient:
            client = control;
            break;
        case TAlign::alNone:
            break;
        }
    }
    if (client)
        client->Widget().setGeometry(area);
}

} // namespace ui
