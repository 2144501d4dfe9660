// Checks, only when asked, whether a newer release exists: fetches the small
// latest-release note from the download server, compares its version with the
// running one and keeps the outcome as a state for the update row. It installs
// nothing; getting the release means handing its address to the browser, and
// only an https address on the download server's own host is handed over.
//
// Threads: main thread only. The request runs on a thread of its own and posts
// its outcome back; the checker waits for that thread when it goes (the request
// stops at once when asked).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ovrane::app {

class UpdateChecker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The one update checker comes from UpdateChecker::shared.")
    Q_PROPERTY(QString kind READ kindText NOTIFY stateChanged)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY stateChanged)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY stateChanged)
    Q_PROPERTY(QString note READ rowNote NOTIFY stateChanged)

public:
    // The latest-release note.
    struct Note {
        std::string version;
        std::string url;
        std::optional<std::int64_t> bytes;
        std::optional<std::string> notes;
        bool operator==(const Note&) const = default;
    };
    struct State {
        enum class Kind { upToDate, available, failed, idle, checking };
        Kind kind = Kind::idle;
        std::string text;  // upToDate: the running version; failed: the message
        Note note;         // available
        bool operator==(const State&) const = default;
    };

    // The download server's host: the note is read there and only addresses
    // there are opened.
    static constexpr std::string_view downloadHost = "download.invalid";
    static constexpr std::string_view noteUrl = "https://download.invalid/desktop/linux-x86_64/latest.json";
    // A note is a few hundred bytes; anything far larger is not a note.
    static constexpr std::int64_t maxNoteBytes = 64 * 1024;
    static constexpr std::chrono::seconds timeout{20};

    static constexpr std::string_view transportFailure = "업데이트를 확인하지 못했어요. 인터넷 연결을 확인해 주세요.";
    static constexpr std::string_view statusFailure = "업데이트 정보를 받지 못했어요. 잠시 뒤 다시 확인해 주세요.";
    // Shown, before and after a check, when the build names no download server.
    static constexpr std::string_view notOffered =
        "이 버전에는 아직 업데이트를 제공하지 않아요. 새 버전이 나오면 새 deb 패키지를 설치해 주세요.";

    struct Setup {
        // Empty: no download server, and updates are not offered.
        std::string noteUrl{UpdateChecker::noteUrl};
        std::string host{downloadHost};
        std::string currentVersion;
        // Receives the addresses that pass the check (the browser in the product).
        std::function<void(const std::string&)> open;
        // Plain http to a loopback host for the note; tests only.
        bool allowLoopbackHttp = false;
    };

    // The program's: asks the download server the build names, if any.
    static UpdateChecker& shared();
    // The shared checker's setup for a build whose download server is `host` (empty: none).
    static Setup productSetup(std::string_view host);
    explicit UpdateChecker(Setup setup, QObject* parent = nullptr);
    ~UpdateChecker() override;

    const State& state() const { return state_; }

    // Starts a check unless one is running; returns at once.
    Q_INVOKABLE void check();
    // Opens the address of the available release's note, when there is one.
    Q_INVOKABLE void openAvailable();
    void openDownload(const Note& note);

    // The running program's version: the application version, else "0".
    static std::string currentVersion();
    static std::optional<Note> decodeNote(std::string_view body);
    static std::pair<std::vector<std::int64_t>, std::optional<std::string>> versionParts(std::string_view version);
    static bool isNewer(std::string_view remote, std::string_view current);
    // Digit runs compare by value, everything else by byte.
    static int numericCompare(std::string_view a, std::string_view b);
    // An https address whose host is exactly `host`.
    static bool mayOpen(std::string_view url, std::string_view host);

    QString kindText() const;
    QString buttonTitle() const;
    QString buttonLabel() const;
    QString rowNote() const;

signals:
    void stateChanged();

private:
    void setState(State state);
    void finish(State state);

    Setup setup_;
    State state_;
    std::jthread request_;
};

}  // namespace ovrane::app
