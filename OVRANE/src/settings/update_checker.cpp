/*
 * Fetches a small JSON note over HTTP, decides whether its version is newer than the running one,
 * and words the result for the update row. check() sets the checking state and starts a thread,
 * which works on a copy of the setup, builds a finished State and queues finish() back to the
 * object's own thread. State changes go through setState alone, so the row's texts, computed from
 * the state on each read, are announced in one place. Opening a release is a separate path, from
 * openAvailable through openDownload to mayOpen, which tests the address before anything is
 * opened.
 */
#include "update_checker.h"

#include "look/byte_count.h"

#include "ovrane/kit/system/http_transfer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include <nlohmann/json.hpp>

#include <charconv>

namespace ovrane::app {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

UpdateChecker::State stateOf(UpdateChecker::State::Kind kind, std::string text = {}, UpdateChecker::Note note = {}) {
    UpdateChecker::State state;
    state.kind = kind;
    state.text = std::move(text);
    state.note = std::move(note);
    return state;
}

}  // namespace

UpdateChecker& UpdateChecker::shared() {
    // Never deleted, so its destructor does not run during static destruction, after the
    // application object has gone. It is built on first use and reads the application version
    // then, so that version has to be set earlier.
    static auto* checker = new UpdateChecker(productSetup(OVRANE_UPDATE_HOST));
    return *checker;
}

UpdateChecker::Setup UpdateChecker::productSetup(std::string_view host) {
    Setup setup;
    setup.host = std::string(host);
    // Assigned even when the host is empty, because Setup's default is a real address. An empty
    // noteUrl is what check() and rowNote() take as "updates not offered".
    setup.noteUrl = host.empty() ? std::string() : "https://" + setup.host + "/desktop/linux-x86_64/latest.json";
    setup.currentVersion = currentVersion();
    setup.open = [](const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); };
    return setup;
}

UpdateChecker::UpdateChecker(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

UpdateChecker::~UpdateChecker() {
    // The running request ends at once; its queued outcome dies with this object.
    request_.request_stop();
    // Joining here, before any member is destroyed, keeps `this` valid for a thread about to queue
    // its outcome. If no check ever ran there is no thread, and join() would throw.
    if (request_.joinable()) request_.join();
}

std::string UpdateChecker::currentVersion() {
    auto version = QCoreApplication::applicationVersion().toStdString();
    // With "0" an unversioned program counts as older than any release with a number above zero:
    // "0.0.1" is newer, "0.0" is not.
    return version.empty() ? "0" : version;
}

void UpdateChecker::setState(State state) {
    // An equal state sends no signal, so pressing the button again in a build without a download
    // server does not redraw the row.
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void UpdateChecker::check() {
    // The state stays at checking until finish() runs, so at most one request exists, and the join
    // below waits only for a thread that has nothing left to do.
    if (state_.kind == State::Kind::checking) return;
    // Nothing to ask: no request is made.
    if (setup_.noteUrl.empty()) {
        setState(stateOf(State::Kind::failed, std::string(notOffered)));
        return;
    }
    setState(stateOf(State::Kind::checking));
    if (request_.joinable()) request_.join();  // the last one has already posted its outcome
    // The setup is captured by value, so the thread shares no member with the main thread; it uses
    // `this` only to queue the outcome.
    request_ = std::jthread([this, setup = setup_](std::stop_token stop) {
        sys::http::Request request;
        request.url = setup.noteUrl;
        request.headers = {{"User-Agent", "OVRANE"}};  // the one header the application adds
        request.allowLoopbackHttp = setup.allowLoopbackHttp;
        request.connectTimeout = request.stallTimeout = request.totalTimeout = timeout;
        request.maxBodyBytes = maxNoteBytes;
        std::string body;
        sys::http::Receiver receiver;
        // Only a 200 reply's body is a note: any other status ends the transfer at its head.
        receiver.onHead = [](const sys::http::ResponseHead& head) { return head.status == 200; };
        receiver.onBody = [&](std::string_view piece) {
            body.append(piece);
            return true;
        };
        auto result = sys::http::transfer(request, receiver, stop);
        // A stop is requested only by the destructor, so nobody is left to show an outcome to.
        if (result.outcome == sys::http::Outcome::cancelled) return;
        State state;
        // The status is tested before the outcome because onHead itself breaks off a reply that is
        // not 200. A 404 would otherwise be reported as a connection failure. Status 0 means no
        // reply head was received, which the next branch handles.
        if (result.head.status != 0 && result.head.status != 200) {
            state = stateOf(State::Kind::failed, std::string(statusFailure));
        } else if (result.outcome != sys::http::Outcome::completed) {
            state = stateOf(State::Kind::failed, std::string(transportFailure));
        } else if (auto note = decodeNote(body)) {
            if (isNewer(note->version, setup.currentVersion))
                state = stateOf(State::Kind::available, {}, *note);
            else
                state = stateOf(State::Kind::upToDate, setup.currentVersion);
        } else {
            state = stateOf(State::Kind::failed, std::string(transportFailure));
        }
        // The state travels by value, as the thread's locals may be gone by the time the main
        // thread runs the call.
        QMetaObject::invokeMethod(this, [this, state] { finish(state); }, Qt::QueuedConnection);
    });
}

void UpdateChecker::finish(State state) { setState(std::move(state)); }

void UpdateChecker::openAvailable() {
    // In the other states the note is empty or left at its defaults, so there is no address to
    // open.
    if (state_.kind == State::Kind::available) openDownload(state_.note);
}

void UpdateChecker::openDownload(const Note& note) {
    // The address comes from the downloaded note, so it is tested here, where every caller passes.
    // Calling an empty `open` would throw, hence the second test.
    if (mayOpen(note.url, setup_.host) && setup_.open) setup_.open(note.url);
}

bool UpdateChecker::mayOpen(std::string_view url, std::string_view host) {
    QUrl parsed(q(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative()) return false;
    if (parsed.scheme() != QStringLiteral("https")) return false;
    // The host as written (lower-cased by the parser), not a decoded form.
    auto actual = parsed.host(QUrl::FullyEncoded);
    // The whole host has to match, so a subdomain or a longer name that merely contains it is
    // refused. The parser lower-cases the address, so `host` must be given in lower case. An empty
    // `host` matches nothing.
    return !actual.isEmpty() && actual == q(host);
}

// `version` and `url` must be strings. `bytes` and `notes` may be absent or null, but a wrong type
// in either rejects the whole note. Other keys are ignored.
std::optional<UpdateChecker::Note> UpdateChecker::decodeNote(std::string_view body) {
    // The false turns off exceptions: malformed text gives a discarded value, tested next. An
    // exception leaving the request thread would end the program.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    // Returns a pointer into `json`, or null when the key is missing or not a string; the text is
    // copied into the Note before `json` goes.
    auto text = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto version = text("version"), url = text("url");
    if (!version || !url) return std::nullopt;
    Note note{*version, *url, std::nullopt, std::nullopt};
    if (auto it = json.find("bytes"); it != json.end() && !it->is_null()) {
        // The parser stores non-negative integers as unsigned, and is_number_integer is true for
        // both kinds, hence the second test. 9223372036854775807 is the largest value that fits;
        // one more, or a fraction such as 1.5, rejects the note.
        if (it->is_number_integer() && !it->is_number_unsigned())
            note.bytes = it->get<std::int64_t>();
        else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            note.bytes = static_cast<std::int64_t>(it->get<std::uint64_t>());
        else
            return std::nullopt;
    }
    if (auto it = json.find("notes"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        note.notes = it->get<std::string>();
    }
    return note;
}

// Splits a version at its first inner hyphen into numbers and a suffix: "1.2.0-beta.3" gives {1,
// 2, 0} and "beta.3", while "1.2-" gives {1, 2} and no suffix.
std::pair<std::vector<std::int64_t>, std::optional<std::string>> UpdateChecker::versionParts(std::string_view v) {
    // Leading hyphens are dropped, otherwise the first would end the numbers before they begin.
    // Text that is empty or all hyphens gives no numbers, which isNewer treats like "0".
    auto start = v.find_first_not_of('-');
    if (start == std::string_view::npos) return {};
    v.remove_prefix(start);
    std::string_view core = v;
    std::optional<std::string> suffix;
    if (auto hyphen = v.find('-'); hyphen != std::string_view::npos) {
        core = v.substr(0, hyphen);
        if (hyphen + 1 < v.size()) suffix = std::string(v.substr(hyphen + 1));
    }
    std::vector<std::int64_t> numbers;
    while (!core.empty()) {
        auto dot = core.find('.');
        auto piece = core.substr(0, dot);
        core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
        // Empty pieces are skipped, not counted as zero: "1..2" gives {1, 2}.
        if (piece.empty()) continue;
        // from_chars does not accept a leading '+', so one is removed first.
        auto digits = piece.front() == '+' ? piece.substr(1) : piece;
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars takes a leading '-', which is not a digit here.
        bool whole = !digits.empty() && digits.front() != '-' && ec == std::errc() &&
                     end == digits.data() + digits.size();
        // A piece that is not a whole number, or overflows, counts as 0 and keeps its place, so
        // later pieces stay aligned: "1.x.3" gives {1, 0, 3}.
        numbers.push_back(whole ? value : 0);
    }
    return {numbers, suffix};
}

// Returns -1, 0 or 1. For "beta.9" and "beta.10" the first five characters match, then the runs
// "9" and "10" differ in length, so the result is -1, where a plain byte comparison would put "10"
// first.
int UpdateChecker::numericCompare(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            auto si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            auto x = a.substr(si, i - si), y = b.substr(sj, j - sj);
            // Compare by value without converting: drop leading zeros, then length, then digits.
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            // In a run of zeros nothing is found, and min turns npos into the full length, so "0"
            // and "00" both become empty and compare equal.
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            // Both indexes already stand past their runs, so they must not be advanced again.
            continue;
        }
        // Compared as unsigned so that bytes above 127 sort after ASCII whether or not plain char
        // is signed.
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i, ++j;
    }
    // One text ran out with all before it equal, so the longer one is greater: "beta.1" comes
    // after "beta".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool UpdateChecker::isNewer(std::string_view remote, std::string_view current) {
    auto [r, rs] = versionParts(remote);
    auto [c, cs] = versionParts(current);
    for (std::size_t i = 0; i < std::max(r.size(), c.size()); ++i) {
        // Missing numbers count as 0, so "1.2" equals "1.2.0". The first difference decides:
        // "1.10" is newer than "1.9" because 10 exceeds 9.
        auto x = i < r.size() ? r[i] : 0, y = i < c.size() ? c[i] : 0;
        if (x != y) return x > y;
    }
    if (rs && cs) return numericCompare(*rs, *cs) > 0;
    // With equal numbers a version without a suffix outranks one with: "1.2.0" is newer than
    // "1.2.0-beta", but not the reverse. With no suffix on either side nothing is newer.
    return cs.has_value() && !rs.has_value();
}

QString UpdateChecker::kindText() const {
    switch (state_.kind) {
        case State::Kind::upToDate: return QStringLiteral("upToDate");
        case State::Kind::available: return QStringLiteral("available");
        case State::Kind::failed: return QStringLiteral("failed");
        case State::Kind::idle: return QStringLiteral("idle");
        case State::Kind::checking: return QStringLiteral("checking");
    }
    return {};
}

QString UpdateChecker::buttonTitle() const {
    switch (state_.kind) {
        // The visible title is empty while a check runs; buttonLabel still gives words for that
        // state.
        case State::Kind::checking: return {};
        case State::Kind::available: return q(state_.note.version + " 받기");
        default: return QStringLiteral("업데이트 확인");
    }
}

QString UpdateChecker::buttonLabel() const {
    switch (state_.kind) {
        case State::Kind::checking: return QStringLiteral("확인하는 중");
        case State::Kind::available: return q("새 버전 " + state_.note.version + " 받기");
        default: return QStringLiteral("업데이트 확인");
    }
}

QString UpdateChecker::rowNote() const {
    switch (state_.kind) {
        case State::Kind::upToDate: return q("최신 버전(" + state_.text + ")이에요.");
        case State::Kind::available: {
            std::string note = "새 버전 " + state_.note.version + "이 있어요";
            // The size is optional in the note, so this part of the sentence appears only when it
            // was given.
            if (state_.note.bytes) note += " · " + byteCountText(*state_.note.bytes);
            // The program is built for Debian 12 and links its libraries, so a
            // release is a Debian package that the package manager installs
            // (not signed: the project has no signing key).
            note += ". 받기를 누르면 브라우저에서 deb 패키지를 받아요. 열어서 OVRANE을 설치하면 바뀌어요. "
                    "받은 모델과 지식베이스는 그대로 써요.";
            return q(note);
        }
        case State::Kind::failed: return q(state_.text);
        // Idle and checking share this text, so the note stays the same when a check starts from
        // idle.
        default:
            if (setup_.noteUrl.empty()) return q(notOffered);
            return QStringLiteral(
                "누를 때만 회사 다운로드 서버에서 최신 버전 번호를 읽어요. 이 컴퓨터의 정보는 보내지 않아요.");
    }
}

}  // namespace ovrane::app
