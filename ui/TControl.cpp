// SPDX-License-Identifier: MIT
#include "TControl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdlib>

#include "core/PropertyTable.h"

namespace ui {

int ScaleFromDesign(int designPixels) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kDesignPixelsPerInch;
    return static_cast<int>(std::lround(designPixels * dpi / kDesignPixelsPerInch));
}

std::optional<QColor> ColorFromIdentifier(const core::PropertyValue& value) {
    using Color = QColor (*)();
    static constexpr core::Named<Color> kColors[] = {
        {"clBtnFace", [] { return QApplication::palette().color(QPalette::Button); }},
        {"clWindow", [] { return QApplication::palette().color(QPalette::Base); }},
        {"clWindowText", [] { return QApplication::palette().color(QPalette::Text); }},
        {"clBlack", [] { return QColor(Qt::black); }},
        {"clWhite", [] { return QColor(Qt::white); }}};
    const auto* id = std::get_if<core::Identifier>(&value);
    const auto color = id ? core::FromIdentifier(kColors, id->name) : std::nullopt;
    return color ? std::optional((*color)()) : std::nullopt;
}

namespace {

struct FontAndColor {
    QFont& font;
    QColor& color;
};

} // namespace

bool SetFontProperty(std::string_view key, const core::PropertyValue& value, QFont& font,
                     QColor& color) {
    using Style = void (QFont::*)(bool);
    static constexpr core::Named<Style> kStyles[] = {{"fsBold", &QFont::setBold},
                                                     {"fsItalic", &QFont::setItalic},
                                                     {"fsUnderline", &QFont::setUnderline},
                                                     {"fsStrikeOut", &QFont::setStrikeOut}};
    static const auto properties =
        core::PropertyTable<FontAndColor>()
            .Add<std::string>("Name",
                              [](FontAndColor& f, const std::string& name) {
                                  f.font.setFamily(QString::fromStdString(name));
                                  f.font.setStyleHint(QFont::SansSerif);
                              })
            // Negative: the height of the characters in design pixels, as such layouts store it.
            .Add<int64_t>("Height",
                          [](FontAndColor& f, int64_t height) {
                              if (height != 0)
                                  f.font.setPixelSize(
                                      ScaleFromDesign(static_cast<int>(std::llabs(height))));
                              return height != 0;
                          })
            .Add<core::PropertyValue>("Color",
                                      [](FontAndColor& f, const core::PropertyValue& v) {
                                          const auto c = ColorFromIdentifier(v);
                                          if (c)
                                              f.color = *c;
                                          return c.has_value();
                                      })
            .AddNamedSet("Style", kStyles, [](FontAndColor& f, const std::vector<Style>& styles) {
                for (const auto& [name, style] : kStyles)
                    (f.font.*style)(false);
                for (Style style : styles)
                    (f.font.*style)(true);
            });
    FontAndColor target{font, color};
    return properties.Set(target, key, value).value_or(false);
}

bool SetPaletteColor(QWidget& widget, std::initializer_list<QPalette::ColorRole> roles,
                     const core::PropertyValue& value) {
    const auto color = ColorFromIdentifier(value);
    if (!color)
        return false;
    QPalette palette = widget.palette();
    for (QPalette::ColorRole role : roles)
        palette.setColor(role, *color);
    widget.setPalette(palette);
    return true;
}

bool SetWidgetFontProperty(QWidget& widget, std::initializer_list<QPalette::ColorRole> roles,
                           std::string_view key, const core::PropertyValue& value) {
    QFont font = widget.font();
    QColor color = widget.palette().color(*roles.begin());
    if (!SetFontProperty(key, value, font, color))
        return false;
    widget.setFont(font);
    QPalette palette = widget.palette();
    for (QPalette::ColorRole role : roles)
        palette.setColor(role, color);
    widget.setPalette(palette);
    return true;
}

TControl::TControl(core::TComponent* owner, QWidget& widget)
    : core::TComponent(owner), widget_(widget) {}

bool TControl::SetProperty(std::string_view name, const core::PropertyValue& value) {
    static constexpr core::Named<TAlign> kAligns[] = {
        {"alNone", TAlign::alNone}, {"alTop", TAlign::alTop},     {"alBottom", TAlign::alBottom},
        {"alLeft", TAlign::alLeft}, {"alRight", TAlign::alRight}, {"alClient", TAlign::alClient}};
    const auto geometry = [](void (QRect::*change)(int)) {
        return [change](TControl& c, int64_t designPixels) {
            QRect g = c.widget_.geometry();
            (g.*change)(ScaleFromDesign(static_cast<int>(designPixels)));
            c.widget_.setGeometry(g);
        };
    };
    static const auto properties =
        core::PropertyTable<TControl>()
            .Add<int64_t>("Left", geometry(&QRect::moveLeft))
            .Add<int64_t>("Top", geometry(&QRect::moveTop))
            .Add<int64_t>("Width", geometry(&QRect::setWidth))
            .Add<int64_t>("Height", geometry(&QRect::setHeight))
            .Add<int64_t>("TabOrder",
                          [](TControl& c, int64_t n) { c.tabOrder_ = static_cast<int>(n); })
            .AddNamed("Align", kAligns, [](TControl& c, TAlign align) { c.align_ = align; })
            .Add<bool>("TabStop",
                       [](TControl& c, bool on) {
                           c.widget_.setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
                       })
            // Qt widgets take their parent's font unless given one of their own.
            .Add<bool>("ParentFont",
                       [](TControl& c, bool on) {
                           if (on)
                               c.widget_.setFont(QFont());
                       })
            .Add<core::PropertyValue>(
                "Color",
                [](TControl& c, const core::PropertyValue& v) {
                    if (!SetPaletteColor(c.widget_, {c.widget_.backgroundRole()}, v))
                        return false;
                    c.widget_.setAutoFillBackground(true);
                    return true;
                })
            .AddGroup("Font.", [](TControl& c, std::string_view key, const core::PropertyValue& v) {
                return SetWidgetFontProperty(c.widget_, {QPalette::WindowText, QPalette::Text}, key,
                                             v);
            });
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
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
