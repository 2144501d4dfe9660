/*
 * Supplies licence records from two sources: a bundled JSON resource, parsed once, and a
 * NOTICE.txt in a chosen knowledge folder. The notice is read on a detached thread, and its text
 * comes back through the application's event queue, tagged with the file's path, time and size. A
 * result counts only while that stamp is still the current one. Each accepted result rebuilds the
 * knowledge record first and then the detail map, which may be copied from it.
 */
#include "licences.h"

#include "update_checker.h"
#include "core/web_link.h"

#include "ovrane/content/content_catalog.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/system/small_file.h"
#include "ovrane/kit/text/text.h"

#include <QtCore/QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <thread>
#include <sys/stat.h>

namespace ovrane::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// All or nothing: one malformed record empties the whole result, so a partial list is not mistaken
// for a complete one. Duplicate ids are kept.
std::vector<LicenseItem> LicenseItem::parseFile(std::string_view json) {
    // The last argument turns exceptions off; bad JSON comes back as a discarded value.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) return {};
    std::vector<LicenseItem> out;
    for (const auto& record : *items) {
        if (!record.is_object()) return {};
        LicenseItem item;
        for (auto [key, field] : {std::pair{"id", &item.id}, {"group", &item.group}, {"name", &item.name},
                                  {"version", &item.version}, {"license", &item.license}, {"source", &item.source},
                                  {"usage", &item.usage}, {"text", &item.text}}) {
            auto it = record.find(key);
            if (it == record.end() || !it->is_string()) return {};
            *field = it->get<std::string>();
        }
        // Absent and null both leave changes unset, while an empty string sets it and so counts as
        // having changes.
        if (auto it = record.find("changes"); it != record.end() && !it->is_null()) {
            if (!it->is_string()) return {};
            item.changes = it->get<std::string>();
        }
        out.push_back(std::move(item));
    }
    return out;
}

const std::vector<LicenseItem>& LicenseItem::bundled() {
    // An empty result is cached as well, so a missing or unreadable resource is not tried again in
    // this process.
    static const std::vector<LicenseItem> items = [] {
        auto path = sys::Platform::resourceFile("Licenses.json");
        if (!path) return std::vector<LicenseItem>();
        auto file = sys::SmallFile::read(*path, 16 * 1024 * 1024);
        return file.status == sys::SmallFile::Status::ok ? parseFile(file.bytes) : std::vector<LicenseItem>();
    }();
    return items;
}

LicenseItem LicenseItem::knowledgeNotice(std::string text, std::string version) {
    // Values are matched by position, and swapping two of these strings would still compile.
    return {"knowledge-notice",
            "knowledge",
            "인프라 지식베이스 (공개판)",
            std::move(version),
            "출처마다 다름",
            "https://" + std::string(UpdateChecker::downloadHost),
            "답의 출처를 찾는 자료예요. 공식 문서와 스키마에서 만들었고, 문서마다 출처와 라이선스를 아래 고지에 그대로 "
            "적었어요. 회사 내부 문서는 들어 있지 않아요.",
            "문서를 검색용 조각으로 나누고 벡터(bge-m3)를 붙였어요.",
            std::move(text)};
}

Licences::Licences(QObject* parent)
    : Licences(LicenseItem::bundled(), [] {
          const auto& catalog = content::ContentCatalog::main();
          auto pack = catalog ? catalog->knowledgePack() : std::nullopt;
          // Without a catalogue or a knowledge pack the version reads "-".
          return pack ? pack->revision : std::string("-");
      }(), readNotice, parent) {}

Licences::Licences(std::vector<LicenseItem> items, std::string knowledgeRevision, ReadNotice read, QObject* parent)
    : QObject(parent), items_(std::move(items)), knowledgeRevision_(std::move(knowledgeRevision)), read_(std::move(read)) {
    // Nothing can be connected yet, so the initial selection is set without selectionChanged.
    if (!items_.empty()) selection_ = q(items_.front().id);
    updateDetail();
}

// Tells results still in the queue to drop themselves; a running read is neither joined nor
// cancelled. The flag is checked on the application object's thread, so destruction belongs on
// that thread too, or the two could overlap.
Licences::~Licences() { *alive_ = false; }

std::optional<std::string> Licences::readNotice(const std::filesystem::path& path) {
    // Too large, unreadable or not UTF-8: no record.
    auto file = sys::SmallFile::read(path, maxNoticeBytes);
    if (file.status != sys::SmallFile::Status::ok || !text::isValidUtf8(file.bytes)) return std::nullopt;
    return std::move(file.bytes);
}

void Licences::setKnowledgeFolder(const QString& folder) {
    // Setting the same folder again does not even look at the file; refresh is the call that picks
    // up a changed notice.
    if (folder == knowledgeFolder_) return;
    knowledgeFolder_ = folder;
    refresh();
    // refresh announces nothing when no notice was in hand, so this makes a folder change signal
    // in that case too.
    updateKnowledge();
}

void Licences::refresh() {
    std::optional<Stamp> stamp;
    if (!knowledgeFolder_.isEmpty()) {
        Stamp s{std::filesystem::path(knowledgeFolder_.toStdString()) / "NOTICE.txt"};
        struct stat st {};
        // Only a regular file, or a link to one, gets a stamp. A directory or pipe counts as no
        // notice.
        if (::stat(s.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Joined into one count of nanoseconds: 2 s and 5 ns give 2000000005, so two saves
            // within one second can still differ.
            s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            s.size = static_cast<std::int64_t>(st.st_size);
            stamp = s;
        }
    }
    // This also means that a failed read is not repeated until the path, time or size changes.
    if (stamp == stamp_) return;  // the same file, unchanged: the text in hand stays
    bool had = notice_.has_value();
    // Must be stored before the read starts, because noticeRead compares against it, also when
    // startRead calls it directly. The old text goes at once, so it is not shown for the new file.
    stamp_ = stamp;
    notice_.reset();
    if (had) updateKnowledge();
    if (!stamp) return;
    ++noticeReads_;
    startRead(*stamp);
}

void Licences::startRead(const Stamp& stamp) {
    // The result reaches this object only through a queued call on the
    // application object that first checks the object still exists.
    auto post = [alive = alive_, self = this, stamp](std::optional<std::string> text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, self, stamp, text = std::move(text)]() mutable {
                if (*alive) self->noticeRead(stamp, std::move(text));
            },
            Qt::QueuedConnection);
    };
    try {
        // The thread gets its own copies of the reader and path and uses nothing of this object.
        // The reader runs off the GUI thread and must be fit for that.
        std::thread([post, read = read_, path = stamp.path] { post(read(path)); }).detach();
    } catch (const std::system_error&) {
        noticeRead(stamp, std::nullopt);  // no thread to read with: shown as unreadable
    }
}

void Licences::noticeRead(Stamp stamp, std::optional<std::string> text) {
    // If folder A is replaced by B before A's read ends, stamp_ describes B and A's text is
    // dropped, whichever finishes first.
    if (stamp_ != stamp) return;  // the folder or file changed meanwhile
    notice_ = std::move(text);
    updateKnowledge();
}

void Licences::updateKnowledge() {
    // An empty map stands for no knowledge record. It has to be rebuilt before updateDetail, which
    // may copy it.
    knowledgeItem_ = notice_ ? toMap(LicenseItem::knowledgeNotice(*notice_, knowledgeRevision_)) : QVariantMap();
    emit knowledgeChanged();
    updateDetail();
}

void Licences::updateDetail() {
    // Cleared first, so an id that matches nothing leaves an empty detail. The signal goes out on
    // each call, even if the content is the same.
    detail_ = {};
    if (!selection_.isEmpty()) {
        // The resource's records first: the first with the id wins, then the knowledge record.
        auto wanted = selection_.toStdString();
        auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.id == wanted; });
        if (found != items_.end())
            detail_ = toMap(*found);
        else if (!knowledgeItem_.isEmpty() && knowledgeItem_.value(QStringLiteral("id")).toString() == selection_)
            detail_ = knowledgeItem_;
    }
    emit detailChanged();
}

std::vector<LicenseItem> Licences::allItems() const {
    auto all = items_;
    if (notice_) all.push_back(LicenseItem::knowledgeNotice(*notice_, knowledgeRevision_));
    return all;
}

QVariantMap Licences::toMap(const LicenseItem& item) {
    // hasChanges tells a missing note from an empty one, since both give an empty "changes" text.
    QVariantMap map{{QStringLiteral("id"), q(item.id)},           {QStringLiteral("group"), q(item.group)},
                    {QStringLiteral("name"), q(item.name)},       {QStringLiteral("version"), q(item.version)},
                    {QStringLiteral("license"), q(item.license)}, {QStringLiteral("source"), q(item.source)},
                    {QStringLiteral("usage"), q(item.usage)},     {QStringLiteral("text"), q(item.text)},
                    {QStringLiteral("hasChanges"), item.changes.has_value()},
                    {QStringLiteral("changes"), q(item.changes.value_or(""))}};
    map[QStringLiteral("link")] = webLink(item.source);
    map[QStringLiteral("subtitle")] = q(item.version + " · " + item.license);
    map[QStringLiteral("accessibleName")] = q(item.name + ", 버전 " + item.version + ", " + item.license + " 라이선스");
    return map;
}

// Looks at the bundled records only, so the notice's record is not returned even for its own
// group, "knowledge".
QVariantList Licences::itemsOf(std::string_view group) const {
    QVariantList out;
    for (const auto& item : items_)
        if (item.group == group) out << toMap(item);
    return out;
}

void Licences::setSelection(const QString& id) {
    if (id == selection_) return;
    // An unknown id is accepted. Selecting the knowledge record before its notice has arrived
    // shows an empty detail that fills once updateKnowledge runs.
    selection_ = id;
    emit selectionChanged();
    updateDetail();
}

QString Licences::placeholder() const {
    return items_.empty() ? QStringLiteral("라이선스 목록을 찾지 못했어요") : QStringLiteral("왼쪽에서 하나를 골라 주세요");
}

}  // namespace ovrane::app
