#pragma once
// The texts that identify this user and this computer, to be hidden wherever a diagnostic holds them: the
// home folder and its name, the account names, the host names, the app folder, and the secrets a caller
// adds (the relay token, the account's e-mail address). Built once, never changed, read from any thread.

#include <optional>
#include <string>
#include <vector>

namespace varnel_redaction {

class Known {
public:
    // Each value trimmed of white space; values of fewer than 3 characters dropped (a one- or two-letter
    // user name would hide half of every text); the rest longest first, so a home path goes before the folder
    // name inside it, values of equal length in the order given; a value equal to the one before it dropped.
    explicit Known(const std::vector<std::string>& values);

    // This process's own values, in this order: the home folder and its last component, `USER`, `LOGNAME`,
    // the host name and its part before the first '.', the app folder (`<app>` of `<app>/bin/<program>`).
    // Starts no process, so the crash hook can build it when it is installed.
    static Known basic();

    // The caller's own secrets first, then the values of basic(), then the computer's name as the system
    // gives it (a caller that has none passes nothing). The name is read by the platform layer, which runs a
    // tool: never inside the crash hook.
    static Known this_mac(const std::vector<std::string>& secrets,
                          const std::optional<std::string>& computer_name);

    const std::vector<std::string>& values() const { return values_; }

private:
    std::vector<std::string> values_;
};

} // namespace varnel_redaction
