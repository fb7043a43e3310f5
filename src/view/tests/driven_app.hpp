#pragma once
// The real desktop app under `--ui-automation`, for tests that drive it as a person would: one command a
// line in, one JSON answer a line out, with its own home, configuration and runtime folders pointed at a
// test's server; and the readings of its `dump` that those tests make.

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnel_desktop::view::testing {

inline constexpr int app_wait_ms = 60000;

class DrivenApp {
public:
    // The environment of an app kept apart from the user's: home and XDG folders under `home`, the
    // preferences given (JSON, written before it starts), the server at `port` with `token`.
    static QProcessEnvironment environment(const std::filesystem::path& home, int port,
                                           const std::string& token, const std::string& preferences);

    DrivenApp(const std::filesystem::path& program, const QProcessEnvironment& env);
    ~DrivenApp();
    DrivenApp(const DrivenApp&) = delete;
    DrivenApp& operator=(const DrivenApp&) = delete;

    // Sends one command and waits for its answer (empty, with a failure added, when none comes).
    QJsonObject send(const QString& command);
    // Asks for the tree until `ready` holds of it; the last tree it got.
    QJsonObject dump_until(const std::function<bool(const QJsonObject&)>& ready);
    // Waits for the app to end: its exit code, -1 when it crashed or didn't end.
    int finish();
    std::string errors();

private:
    QProcess process_;
};

// The widget named `name` anywhere in the dumped widgets.
std::optional<QJsonObject> find_named(const QJsonArray& widgets, const QString& name);
// The shown widget named `name`: the first one of that name whose window and parents are all shown.
std::optional<QJsonObject> find_shown(const QJsonArray& widgets, const QString& name);
// Whether the dump holds a shown widget named `name`.
bool shown(const QJsonObject& dump, const QString& name);
// A dumped widget's geometry, relative to its window: of the shown one of that name, when one is shown.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<Box> box_of(const QJsonObject& dump, const QString& name);

} // namespace varnel_desktop::view::testing
