/*
 * Installs tools on background threads and keeps each tool's state in a map that the application's
 * thread updates. An install marks its tool as downloading, starts a detached thread, and hears
 * back through queued calls to progress and ended. A tool without an entry has no install under
 * way and no failure to show; success removes the entry, while failure keeps it with its message.
 */
#include "window/tool_installer.h"

#include "ovrane/checks/tool_install.h"
#include "ovrane/kit/system/failure_text.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/error.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <thread>

namespace ovrane::app {

ToolInstaller& ToolInstaller::shared() {
    // Never destroyed: install threads may still report while the process leaves.
    static ToolInstaller* installer = [] {
        std::optional<std::filesystem::path> folder;
        // Without a tools directory the folder stays empty, and install then returns without doing
        // anything.
        if (auto tools = sys::Platform::appToolsDirectory()) folder = *tools;
        return new ToolInstaller(checks::ToolCatalog::bundled(), folder,
                                 [](const checks::ToolCatalog::Tool& tool, const std::string& base,
                                    const std::filesystem::path& root, const std::function<void(double)>& progress) {
                                     checks::ToolInstall::install(tool, base, root, progress);
                                 });
    }();
    return *installer;
}

ToolInstaller::ToolInstaller(std::optional<checks::ToolCatalog> catalog,
                             std::optional<std::filesystem::path> toolsFolder, Install install, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)), toolsFolder_(std::move(toolsFolder)), install_(std::move(install)) {}

// Queued calls hold their own handle on this flag, so one that runs after the destructor still
// reads it and skips the dead installer.
ToolInstaller::~ToolInstaller() { *alive_ = false; }

std::optional<ToolInstaller::State> ToolInstaller::state(const std::string& tool) const {
    auto it = states_.find(tool);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

void ToolInstaller::install(const QString& name) {
    if (!catalog_ || !toolsFolder_) return;
    const std::string tool = name.toStdString();
    auto found = catalog_->tool(tool);
    if (!found) return;
    // Refuses a second install while one is running, but lets a failed one be tried again.
    if (auto s = state(tool); s && s->kind != State::Kind::failed) return;
    // Set before the thread starts, so a repeated request is refused at once and progress finds an
    // entry to update.
    setState(tool, State{State::Kind::downloading, 0, {}});

    // The thread reaches the installer only through queued calls on the
    // application object, each checking that the installer still exists.
    auto post = [alive = alive_, self = this](std::function<void(ToolInstaller&)> f) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, self, f = std::move(f)] {
                if (*alive) f(*self);
            },
            Qt::QueuedConnection);
    };
    // The thread works on copies of the catalog entry, base and folder, so it never reads the
    // installer's members.
    std::thread([post, install = install_, tool = *found, base = catalog_->base, root = *toolsFolder_] {
        std::optional<std::string> failure;
        // An exception leaving a thread's function would end the whole process, so every kind
        // becomes a failure text. filesystem_error comes before its base std::exception, or its
        // error code would be lost.
        try {
            install(tool, base, root, [&](double f) { post([name = tool.name, f](ToolInstaller& i) { i.progress(name, f); }); });
        } catch (const text::Error& e) {
            failure = e.description();
        } catch (const std::filesystem::filesystem_error& e) {
            // The user reads what to do; the system's own words go to the log.
            sys::FailureText::logDetail("tool install", e.what());
            failure = sys::FailureText::system(e.code());
        } catch (const std::exception& e) {
            sys::FailureText::logDetail("tool install", e.what());
            // A plain exception carries no error code, so the general input/output error supplies
            // the text.
            failure = sys::FailureText::system(EIO);
        } catch (...) {
            failure = "알 수 없는 오류";
        }
        // Queued to the same object as the progress reports, so it runs after those this thread
        // posted earlier.
        post([name = tool.name, failure](ToolInstaller& i) { i.ended(name, failure); });
    }).detach();
}

void ToolInstaller::progress(const std::string& tool, double fraction) {
    auto current = state(tool);
    // A late report after the end, or for a failed install, changes nothing.
    if (!current || current->kind == State::Kind::failed) return;
    if (fraction >= 1) {
        setState(tool, State{State::Kind::installing, 0, {}});
        return;
    }
    // Whole percents limit how often the view is told: 0.123 and 0.124 both give 0.12, and the
    // second is dropped. 0.996 rounds to 1 but still counts as downloading, because the step to
    // installing tests the unrounded value.
    const double rounded = std::round(std::max(fraction, 0.0) * 100) / 100;
    if (current->kind == State::Kind::downloading && current->fraction == rounded) return;
    setState(tool, State{State::Kind::downloading, rounded, {}});
}

void ToolInstaller::ended(const std::string& tool, std::optional<std::string> failure) {
    if (failure)
        setState(tool, State{State::Kind::failed, 0, *failure});
    else
        setState(tool, std::nullopt);
    // Raised on failure as well as success, and after the state is set, so whoever reacts sees the
    // outcome.
    ++revision_;
    emit revisionChanged();
}

// A nullopt removes the entry. statesChanged fires only when the map really changed: an equal
// state, or removing a tool that has no entry, returns early.
void ToolInstaller::setState(const std::string& tool, std::optional<State> state) {
    if (state) {
        auto [it, inserted] = states_.try_emplace(tool, *state);
        if (!inserted) {
            if (it->second == *state) return;
            it->second = *state;
        }
    } else if (states_.erase(tool) == 0) {
        return;
    }
    emit statesChanged();
}

// Counts in millions of bytes, with one decimal below 100 and none from there on: 12,345,678 gives
// "12.3 MB" and 250,000,000 gives "250 MB". to_chars ignores the locale, so the decimal sign is
// always a point.
std::string ToolInstaller::sizeLabel(std::int64_t bytes) {
    const double x = static_cast<double>(bytes) / 1'000'000.0;
    char buf[64];
    std::to_chars_result r{};
    if (x >= 100)
        r = std::to_chars(buf, buf + sizeof buf, std::llround(std::min(x, 9e15)));
    else
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + " MB";
}

}  // namespace ovrane::app
