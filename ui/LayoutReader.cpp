// SPDX-License-Identifier: MIT
#include "LayoutReader.h"

#include <cctype>
#include <charconv>
#include <strings.h>
#include <vector>

#include "ComponentRegistry.h"
#include "Texts.h"

namespace ui {

namespace {

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsIdentifier(std::string_view s, bool dotted) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (dotted && c == '.')))
            return false;
    return true;
}

struct Line {
    int number;
    std::string_view text; // trimmed
};

class Reader {
public:
    Reader(std::string_view text, core::TComponent& root, const ComponentRegistry& registry)
        : root_(root), registry_(registry) {
        int number = 0;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            const std::string_view line = Trim(text.substr(0, end));
            ++number;
            if (!line.empty() && !line.starts_with("//"))
                lines_.push_back({number, line});
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    }

    void Read(std::string_view rootClass) {
        if (lines_.empty())
            Fail(1, texts::kLayoutSyntax.arg(QString()));
        const Line& first = lines_[next_++];
        auto [name, className] = Header(first);
        if (className != rootClass)
            Fail(first.number, texts::kLayoutWrongRootClass.arg(Q(rootClass), Q(className)));
        root_.SetName(std::string(name));
        ReadBody(root_, className, first);
        if (next_ < lines_.size())
            Fail(lines_[next_].number, texts::kLayoutSyntax.arg(Q(lines_[next_].text)));
        ResolveReferences();
        for (core::TComponent* component : created_)
            component->Loaded();
        root_.Loaded();
    }

private:
    struct Reference {
        core::TComponent* component;
        std::string property;
        std::string target;
        int line;
    };

    [[noreturn]] static void Fail(int line, const QString& what) {
        throw LayoutError(texts::LayoutAtLine(line, what));
    }

    // "object Name: Class"
    static std::pair<std::string_view, std::string_view> Header(const Line& line) {
        std::string_view rest = line.text;
        if (!rest.starts_with("object "))
            Fail(line.number, texts::kLayoutSyntax.arg(Q(line.text)));
        rest.remove_prefix(7);
        const size_t colon = rest.find(':');
        const std::string_view name = Trim(rest.substr(0, colon));
        const std::string_view className =
            colon == std::string_view::npos ? std::string_view() : Trim(rest.substr(colon + 1));
        if (!IsIdentifier(name, false) || !IsIdentifier(className, false))
            Fail(line.number, texts::kLayoutSyntax.arg(Q(line.text)));
        return {name, className};
    }

    void ReadBody(core::TComponent& component, std::string_view className, const Line& header) {
        while (next_ < lines_.size()) {
            const Line& line = lines_[next_++];
            if (line.text == "end")
                return;
            if (line.text.starts_with("object "))
                ReadChild(component, line);
            else
                ReadProperty(component, className, line);
        }
        Fail(header.number, texts::kLayoutMissingEnd.arg(Q(component.Name())));
    }

    void ReadChild(core::TComponent& parent, const Line& line) {
        auto [name, className] = Header(line);
        if (!registry_.Knows(className))
            Fail(line.number, texts::kLayoutUnknownClass.arg(Q(className)));
        if (EqualsNoCase(name, root_.Name()) || root_.FindComponent(name))
            Fail(line.number, texts::kLayoutDuplicateName.arg(Q(name)));
        core::TComponent* child = registry_.Create(className, root_, parent);
        if (!child)
            Fail(line.number, texts::kLayoutUnknownClass.arg(Q(className)));
        child->SetName(std::string(name));
        created_.push_back(child);
        ReadBody(*child, className, line);
    }

    void ReadProperty(core::TComponent& component, std::string_view className, const Line& line) {
        const size_t equals = line.text.find('=');
        const std::string_view property = Trim(line.text.substr(0, equals));
        if (equals == std::string_view::npos || !IsIdentifier(property, true))
            Fail(line.number, texts::kLayoutSyntax.arg(Q(line.text)));
        const std::string_view valueText = Trim(line.text.substr(equals + 1));
        const core::PropertyValue value = Value(valueText, line);
        const auto* identifier = std::get_if<core::Identifier>(&value);
        if (component.IsReferenceProperty(property) && identifier) {
            references_.push_back(
                {&component, std::string(property), identifier->name, line.number});
            return;
        }
        if (!component.SetProperty(property, value))
            Fail(line.number, texts::kLayoutUnknownProperty.arg(Q(component.Name()), Q(className),
                                                                Q(property), Q(valueText)));
    }

    static core::PropertyValue Value(std::string_view text, const Line& line) {
        if (text.starts_with('\''))
            return QuotedText(text, line);
        if (text.starts_with('['))
            return SetOfIdentifiers(text, line);
        if (!text.empty() &&
            (text[0] == '-' || std::isdigit(static_cast<unsigned char>(text[0])))) {
            int64_t number = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            if (error != std::errc() || end != text.data() + text.size())
                Fail(line.number, texts::kLayoutSyntax.arg(Q(text)));
            return number;
        }
        if (EqualsNoCase(text, "True"))
            return true;
        if (EqualsNoCase(text, "False"))
            return false;
        if (!IsIdentifier(text, false))
            Fail(line.number, texts::kLayoutSyntax.arg(Q(text)));
        return core::Identifier{std::string(text)};
    }

    // 'text', a doubled quote standing for one.
    static std::string QuotedText(std::string_view text, const Line& line) {
        std::string result;
        size_t p = 1;
        for (;;) {
            const size_t quote = text.find('\'', p);
            if (quote == std::string_view::npos)
                Fail(line.number, texts::kLayoutSyntax.arg(Q(text)));
            result.append(text.substr(p, quote - p));
            if (quote + 1 < text.size() && text[quote + 1] == '\'') {
                result.push_back('\'');
                p = quote + 2;
                continue;
            }
            if (quote + 1 != text.size())
                Fail(line.number, texts::kLayoutSyntax.arg(Q(text)));
            return result;
        }
    }

    // [identifier, identifier, ...]
    static core::IdentifierSet SetOfIdentifiers(std::string_view text, const Line& line) {
        if (!text.ends_with(']'))
            Fail(line.number, texts::kLayoutSyntax.arg(Q(text)));
        core::IdentifierSet set;
        std::string_view items = Trim(text.substr(1, text.size() - 2));
        while (!items.empty()) {
            const size_t comma = items.find(',');
            const std::string_view item = Trim(items.substr(0, comma));
            if (!IsIdentifier(item, false))
                Fail(line.number, texts::kLayoutSyntax.arg(Q(text)));
            set.emplace_back(item);
            items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        }
        return set;
    }

    void ResolveReferences() {
        for (const Reference& r : references_) {
            core::TComponent* target =
                EqualsNoCase(r.target, root_.Name()) ? &root_ : root_.FindComponent(r.target);
            if (!target || !r.component->SetReference(r.property, target))
                Fail(r.line, texts::kLayoutUnknownReference.arg(Q(r.target), Q(r.component->Name()),
                                                                Q(r.property)));
        }
    }

    core::TComponent& root_;
    const ComponentRegistry& registry_;
    std::vector<Line> lines_;
    size_t next_ = 0;
    std::vector<Reference> references_;
    std::vector<core::TComponent*> created_;
};

} // namespace

void ReadLayout(std::string_view text, core::TComponent& root, std::string_view rootClass,
                const ComponentRegistry& registry) {
    Reader(text, root, registry).Read(rootClass);
}

} // namespace ui
