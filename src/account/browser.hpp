#pragma once
// Opening an address in the user's default browser with `xdg-open`, started directly (no shell). Only https
// addresses, and http ones on 127.0.0.1, are handed over: nothing else of ours belongs in a browser.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

// Fails with "not a web address: {address}" for any other address, or when the opener can't be started or
// exits with a failure ("xdg-open couldn't open the browser (exit {code})"). An opener still running after a
// few seconds is taken to be running the browser itself, and left to it.
[[nodiscard]] std::expected<void, std::string>
open_in_browser(std::string_view address, const std::filesystem::path& opener = "xdg-open");

} // namespace varnel_desktop::account
