/*
 * Finds the computer's name, system and model by asking sources in a fixed order and taking the
 * first usable answer. A source that fails or holds nothing useful counts as no answer, so callers
 * see only a value or none. What is read goes through from_bytes_lossy before it is parsed or
 * returned.
 */
#include "platform/network/computer.hpp"

#include "common/text.hpp"
#include "platform/files/env_file.hpp"
#include "platform/files/file_text.hpp"
#include "platform/processes/run.hpp"

#include <array>
#include <climits>
#include <unistd.h>

namespace varnel_desktop::platform::network {

namespace {

// The most bytes system_value reads; a longer value is cut there.
constexpr std::size_t value_limit = 128;

bool has_content(const std::string& text) {
    return !varnel::text::trim(text).empty();
}

std::optional<std::string> pretty_from_service(const SystemSources& sources) {
    // The time limit keeps a service that doesn't answer from holding up the caller; without a
    // successful end, the next source is tried.
    const auto answer =
        processes::run({sources.hostnamectl, {"hostname", "--pretty"}}, sources.hostnamectl_time_out);
    if (!answer || !answer->success()) {
        return std::nullopt;
    }
    std::string name = varnel::text::from_bytes_lossy(answer->out);
    if (!has_content(name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> pretty_from_machine_info(const SystemSources& sources) {
    const auto text = files::file_text(sources.machine_info);
    if (!text) {
        return std::nullopt;
    }
    auto name = files::env_file_value(varnel::text::from_bytes_lossy(*text), "PRETTY_HOSTNAME");
    // An assignment with an empty or blank value is treated like a missing one, so the kernel's
    // name can still be used.
    if (!name || !has_content(*name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> kernel_host_name() {
    // The buffer starts zeroed and its last byte is kept from gethostname, which needn't end a cut
    // name with a null. The text below therefore always ends inside the buffer.
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') {
        return std::nullopt;
    }
    return varnel::text::from_bytes_lossy(buffer.data());
}

} // namespace

std::optional<std::string> computer_name(const SystemSources& sources) {
    // The names a person may have chosen come first; the kernel's host name is the last resort.
    if (auto name = pretty_from_service(sources)) {
        return name;
    }
    if (auto name = pretty_from_machine_info(sources)) {
        return name;
    }
    return kernel_host_name();
}

std::optional<std::string> system_value(const std::filesystem::path& file) {
    const auto bytes = files::file_text(file, value_limit);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text = varnel::text::from_bytes_lossy(*bytes);
    // Null bytes go before the trimming, as they would shield blanks in front of them: "X1", a
    // blank and a null give "X1".
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    std::string trimmed(varnel::text::trim(text));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<std::string> os(const SystemSources& sources) {
    // The first file that can be read decides, even if it lacks both keys; later ones serve only
    // when it can't be read.
    for (const auto& file : sources.os_release) {
        const auto text = files::file_text(file);
        if (!text) {
            continue;
        }
        const std::string release = varnel::text::from_bytes_lossy(*text);
        // The os-release rules name the system "Linux" when the file leaves NAME out.
        std::string name = files::env_file_value(release, "NAME").value_or("");
        if (name.empty()) {
            name = "Linux";
        }
        // NAME `Example` with VERSION_ID `12` gives "Example 12"; without a version the name
        // stands alone, with no blank after it.
        if (const auto version = files::env_file_value(release, "VERSION_ID"); version && !version->empty()) {
            name += ' ' + *version;
        }
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> model(const SystemSources& sources) {
    return system_value(sources.product_name);
}

} // namespace varnel_desktop::platform::network
