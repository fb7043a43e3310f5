// The agent picker in both its forms, on a real X display (under xvfb-run), in the Varnel light and dark
// themes, each against a scripted server: the full form while no agent answers, the full form with a kept
// choice, and the composer's compact form after a refused save, with the model list open and filtered.
// PNGs go to the build folder's screenshots/ for a person to look at.
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_http.hpp"
#include "view/agents/agent_picker.hpp"
#include "view/agents/choice_select.hpp"
#include "view/look/theme_registry.hpp"
#include "view/tests/screenshot_look.hpp"
#include "view/thread/composer.hpp"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <gtest/gtest.h>

namespace varnel_desktop::view::agents {
namespace {

using varnel_test::FakeHttp;
using varnel_test::Reply;

const std::filesystem::path screenshots = varnel_test::built::screenshots_dir;

// Settings in which no agent is available: each has a reason in its detail and an empty model
// list, and the choice is left on automatic.
const std::string nobody = R"json({"selection":{"agent":"none","model":""},"automatic":true,"agents":[
  {"id":"hermes","name":"Hermes","available":false,"detail":"Hermes isn't running at http://127.0.0.1:8642.","models":[]},
  {"id":"claude","name":"Claude Code","available":false,"detail":"Sign in with `claude` in a terminal first.","models":[]},
  {"id":"codex","name":"Codex","available":false,"detail":"Install Codex (`npm install -g @openai/codex`).","models":[]}],
  "context":"Changing agent or model starts a new native session."})json";

// Settings with a choice made, Codex with gpt-5, while Hermes stays unavailable. The first Claude
// Code model has an empty id and stands for the agent's own default.
const std::string kept = R"json({"selection":{"agent":"codex","model":"gpt-5"},"automatic":false,"agents":[
  {"id":"hermes","name":"Hermes","available":false,"detail":"Hermes isn't running at http://127.0.0.1:8642.","models":[]},
  {"id":"claude","name":"Claude Code","available":true,"detail":"","models":[{"id":"","name":"Agent default (claude-opus)"},{"id":"opus","name":"Opus"}]},
  {"id":"codex","name":"Codex","available":true,"detail":"","models":[{"id":"gpt-5","name":"GPT-5"},{"id":"gpt-5-mini","name":"GPT-5 mini"},{"id":"o4","name":"o4"},{"id":"gpt-5-codex","name":"GPT-5 Codex"}]}],
  "context":"Changing agent or model starts a new native session."})json";

// The route is set before the picker is made, so that its first request for the settings finds an
// answer. The picker belongs to parent.
AgentPicker* picker_on(FakeHttp& server, const std::string& settings, bool compact, QWidget* parent) {
    server.route("GET", "/agent-settings", Reply::json(200, settings));
    // The address is copied into the link, so the link does not refer back to the server object.
    // The server must still be running whenever the picker makes a request.
    const link::ServerLink link{[url = server.url()] { return url; }, [] { return api::Token(); }};
    return compact ? AgentPicker::compact(link, {}, parent) : AgentPicker::full(link, {}, parent);
}

// Both conditions are needed: settings alone may be there while a save is under way, and a picker
// that is not busy may have nothing loaded yet.
bool settled(const AgentPicker& picker) {
    return picker.state().settings.has_value() && !picker.state().busy;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setWeight(QFont::DemiBold);
    label->setFont(bold);
    return label;
}

class PickerScreenshots : public ::testing::TestWithParam<std::string> {};

TEST_P(PickerScreenshots, BothFormsAsTheyAreShown) {
    // Stops with a clear message when there is no display to draw on, before any window is made.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    look::ThemeRegistry registry;
    const prefs::Mode mode = GetParam() == "light" ? prefs::Mode::light : prefs::Mode::dark;
    view::testing::use_varnel_theme(registry, mode);

    // The servers are declared before the window, so they are destroyed after it and outlive the
    // pickers that talk to them.
    FakeHttp nobody_server;
    FakeHttp kept_server;
    FakeHttp refusing_server;
    // Only saving is refused; picker_on adds the route for loading later. The body is an HTML
    // page, which must not reach the user as an error text.
    refusing_server.route("PUT", "/agent-settings",
                          Reply::text(409, "<html><body><h1>409 Conflict</h1></body></html>"));

    QWidget window;
    window.setObjectName(QStringLiteral("conversation"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.resize(760, 620);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 20, 24, 0);
    column->setSpacing(10);
    column->addWidget(heading(QStringLiteral("No agent answers"), &window));
    AgentPicker* none = picker_on(nobody_server, nobody, false, &window);
    column->addWidget(none);
    column->addSpacing(16);
    column->addWidget(heading(QStringLiteral("A kept choice"), &window));
    AgentPicker* chosen = picker_on(kept_server, kept, false, &window);
    column->addWidget(chosen);
    column->addStretch(1);
    auto* composer = new thread::Composer({[] { return std::string("http://127.0.0.1:9"); }}, {}, &window);
    // The compact picker is a child of the composer and is then handed to it, so it is shown and
    // destroyed together with the composer.
    AgentPicker* compact = picker_on(refusing_server, kept, true, composer);
    composer->set_picker(compact);
    column->addWidget(composer);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settled(*none) && settled(*chosen) && settled(*compact); }, 20000));
    // Saved only after all three pickers have settled, so the refusal is not mixed up with the
    // first load.
    compact->save({"claude", "opus"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !compact->state().busy; }, 20000));
    // The picker's own sentence, with nothing of the 409 page in it.
    EXPECT_EQ(compact->state().error, "Could not save agent selection");
    // Lets the layout and repaint caused by the error happen before the picture is taken.
    QApplication::processEvents();

    std::filesystem::create_directories(screenshots);
    ASSERT_TRUE(window.grab().save(
        QString::fromStdString((screenshots / ("picker-" + GetParam() + ".png")).string())));
    // Looked up inside the picker for which no agent answers, so the full picker below it cannot
    // satisfy the check.
    for (const char* name : {"agent-automatic", "agent-needs-0", "agent-needs-2", "refresh-agents"}) {
        auto* piece = none->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(piece, nullptr) << name;
        EXPECT_TRUE(piece->isVisible()) << name;
    }
    // The compact form has to fit in the composer: the agent box has a fixed width of 125, while
    // the model box may vary between 110 and 240.
    EXPECT_EQ(compact->agent_select().width(), 125);
    EXPECT_LE(compact->model_select().width(), 240);
    EXPECT_GE(compact->model_select().width(), 110);

    // The full picker's agent list, Hermes shown but not to be chosen, as a popup of its own.
    chosen->agent_select().click();
    // The list is asked for after the click that opens it, and checked before use because the
    // lines below call into it.
    ChoiceList* agents = chosen->agent_select().list();
    ASSERT_NE(agents, nullptr);
    EXPECT_EQ(agents->filter(), nullptr) << "the agent list is shown whole";
    ASSERT_TRUE(agents->grab().save(
        QString::fromStdString((screenshots / ("picker-agents-" + GetParam() + ".png")).string())));
    agents->close();

    // The compact model list, open and filtered, as a popup of its own.
    compact->model_select().click();
    ChoiceList* list = compact->model_select().list();
    ASSERT_NE(list, nullptr);
    // Of the four Codex models in the kept settings, three have "gpt" in their id; o4 does not.
    list->filter()->setText(QStringLiteral("gpt"));
    QApplication::processEvents();
    // The popup is wider than the box that opens it, and its height is limited to 300 however many
    // models there are.
    EXPECT_EQ(list->width(), 400);
    EXPECT_LE(list->height(), 300);
    ASSERT_TRUE(list->grab().save(
        QString::fromStdString((screenshots / ("picker-models-" + GetParam() + ".png")).string())));
    list->close();
}

// The parameter is also the suffix of the test's name, which is why it has to be a plain word. The
// same word goes into the names of the PNG files.
INSTANTIATE_TEST_SUITE_P(Appearances, PickerScreenshots, ::testing::Values("light", "dark"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace varnel_desktop::view::agents
