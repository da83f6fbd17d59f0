#include "platform/loader_command.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace mb::platform {

namespace {

enum class Value : unsigned char {
    Text,     // kept as given
    Name,     // --argv0: the running program's shown name
    Folders,  // a list of folders, an empty one meaning the working folder
    Objects,  // a list of libraries: paths where they hold a '/', else names searched for
};

struct LoaderOption {
    std::string_view name;
    Value value;
    std::string_view separators;  // of a list
};

// The loader's options that take a value (the others stand alone).
constexpr std::array options_with_value{
    LoaderOption{"--library-path", Value::Folders, ":;"},
    LoaderOption{"--preload", Value::Objects, " :"},
    LoaderOption{"--audit", Value::Objects, ":"},
    LoaderOption{"--argv0", Value::Name, ""},
    LoaderOption{"--inhibit-rpath", Value::Text, ""},
    LoaderOption{"--glibc-hwcaps-prepend", Value::Text, ""},
    LoaderOption{"--glibc-hwcaps-mask", Value::Text, ""},
};

bool continues_a_name(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// $ORIGIN and ${ORIGIN}, as the loader expands them, in place of `folder`.
std::string with_origin(std::string_view element, const std::string& folder) {
    constexpr std::string_view braced = "${ORIGIN}";
    constexpr std::string_view bare = "$ORIGIN";
    std::string out;
    while (!element.empty()) {
        if (element.starts_with(braced)) {
            out += folder;
            element.remove_prefix(braced.size());
        } else if (element.starts_with(bare) &&
                   (element.size() == bare.size() || !continues_a_name(element[bare.size()]))) {
            out += folder;
            element.remove_prefix(bare.size());
        } else {
            out += element.front();
            element.remove_prefix(1);
        }
    }
    return out;
}

std::string element_for(std::string_view element, Value kind, const LoaderOptionsTarget& target) {
    std::string out(element);
    if (!target.same_program && !target.program_folder.empty()) out = with_origin(out, target.program_folder.native());
    const bool is_path = kind == Value::Folders || out.find('/') != std::string::npos;
    // Relative to the loader's working folder; one still starting with '$'
    // is the loader's to expand ($LIB, $PLATFORM).
    if (!is_path || out.starts_with('/') || out.starts_with('$') || target.working_folder.empty()) return out;
    if (out.empty()) return target.working_folder.native();
    return (target.working_folder / out).native();
}

std::string list_for(std::string_view list, const LoaderOption& option, const LoaderOptionsTarget& target) {
    // An empty list is no list at all to the loader, not the working folder.
    if (list.empty()) return {};
    std::string out;
    for (;;) {
        const auto end = list.find_first_of(option.separators);
        const auto element = list.substr(0, end);
        auto changed = element_for(element, option.value, target);
        // A folder whose name holds a separator would split the element.
        out += changed.find_first_of(option.separators) == std::string::npos ? changed : std::string(element);
        if (end == std::string_view::npos) return out;
        out += list[end];
        list.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::vector<std::string>> loader_options(std::span<const std::string> command_line,
                                                       std::span<const std::string> program_arguments) {
    // The loader, its options, the program's path, then what the program got
    // after its own name: the loader's part is what the program's lacks.
    if (program_arguments.empty() || command_line.size() <= program_arguments.size()) return std::nullopt;
    const std::size_t program_at = command_line.size() - program_arguments.size();
    if (!std::ranges::equal(command_line.subspan(program_at + 1), program_arguments.subspan(1))) return std::nullopt;
    return std::vector<std::string>(command_line.begin() + 1, command_line.begin() + static_cast<long>(program_at));
}

std::vector<std::string> loader_options_for(std::span<const std::string> options, const LoaderOptionsTarget& target) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto known = std::ranges::find(options_with_value, options[i], &LoaderOption::name);
        if (known == options_with_value.end() || i + 1 == options.size()) {
            out.push_back(options[i]);
            continue;
        }
        const std::string& value = options[++i];
        switch (known->value) {
            case Value::Name:
                // The name the running program goes by names nothing a copy is.
                if (target.same_program) out.insert(out.end(), {options[i - 1], value});
                break;
            case Value::Text: out.insert(out.end(), {options[i - 1], value}); break;
            case Value::Folders:
            case Value::Objects: out.insert(out.end(), {options[i - 1], list_for(value, *known, target)}); break;
        }
    }
    return out;
}

}  // namespace mb::platform
