// The open-source licences window's content: the records shipped with the
// program (Licenses.json: components inside the application and the models it
// uses), a record for the knowledge base built from its folder's NOTICE.txt,
// and the selection with the detail it shows. The tool licences come from
// `ToolLicences` beside the tool views.
//
// The notice is read off the main thread, at most `maxNoticeBytes`, and kept
// until the file's modification time or size changes, so drawing the window
// never waits on the disk. Nor does closing it or choosing another folder: a
// read is never waited for, and its result is dropped when the object has gone
// or the file it read is no longer the one shown. The records the view reads
// (the knowledge record, the detail) are built once per change, not per read.
//
// Threads: main thread only; the notice readers (detached) post back to it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app {

struct LicenseItem {
    std::string id;
    std::string group;  // "app" and "model" are listed; others have no row
    std::string name;
    std::string version;
    std::string license;
    std::string source;
    std::string usage;
    std::optional<std::string> changes;
    std::string text;
    bool operator==(const LicenseItem&) const = default;

    // The whole list, or nothing when any record or the top level is wrong.
    static std::vector<LicenseItem> parseFile(std::string_view json);
    // The program's Licenses.json (share/ovrane beside the program, else the
    // source tree's), read once per process; empty when missing or unusable.
    static const std::vector<LicenseItem>& bundled();
    // The knowledge base's record around a notice text.
    static LicenseItem knowledgeNotice(std::string text, std::string version);
};

class Licences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The knowledge folder in use (the resolved setting), empty when none.
    Q_PROPERTY(QString knowledgeFolder READ knowledgeFolder WRITE setKnowledgeFolder NOTIFY knowledgeChanged)
    Q_PROPERTY(QVariantList appItems READ appItems CONSTANT)
    Q_PROPERTY(QVariantList modelItems READ modelItems CONSTANT)
    Q_PROPERTY(QVariantMap knowledgeItem READ knowledgeItem NOTIFY knowledgeChanged)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // The selected record, empty when none is found; `placeholder` then says why.
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)

public:
    // A notice larger than this is not shown (knowledge notices are a few hundred KB).
    static constexpr std::int64_t maxNoticeBytes = 8 * 1024 * 1024;

    // A notice file's text; nothing when unreadable, over the cap or not UTF-8.
    using ReadNotice = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    static std::optional<std::string> readNotice(const std::filesystem::path& path);

    explicit Licences(QObject* parent = nullptr);
    // Records given by the caller (tests), with the knowledge pack's revision
    // and how a notice is read (on another thread).
    Licences(std::vector<LicenseItem> items, std::string knowledgeRevision, ReadNotice read = readNotice,
             QObject* parent = nullptr);
    ~Licences() override;

    QString knowledgeFolder() const { return knowledgeFolder_; }
    void setKnowledgeFolder(const QString& folder);
    QVariantList appItems() const { return itemsOf("app"); }
    QVariantList modelItems() const { return itemsOf("model"); }
    QVariantMap knowledgeItem() const { return knowledgeItem_; }
    QString selection() const { return selection_; }
    void setSelection(const QString& id);
    QVariantMap detail() const { return detail_; }
    QString placeholder() const;

    // The resource records, then the knowledge record when there is one.
    std::vector<LicenseItem> allItems() const;
    // Looks at the notice file again (when the window is shown).
    Q_INVOKABLE void refresh();
    // The number of notice reads started so far (tests).
    int noticeReads() const { return noticeReads_; }

    static QVariantMap toMap(const LicenseItem& item);

signals:
    void knowledgeChanged();
    void selectionChanged();
    void detailChanged();

private:
    struct Stamp {
        std::filesystem::path path;
        std::int64_t modified = 0;
        std::int64_t size = -1;
        bool operator==(const Stamp&) const = default;
    };
    QVariantList itemsOf(std::string_view group) const;
    void startRead(const Stamp& stamp);
    void noticeRead(Stamp stamp, std::optional<std::string> text);
    // Rebuild the knowledge record (then the detail) and announce it.
    void updateKnowledge();
    void updateDetail();

    std::vector<LicenseItem> items_;
    std::string knowledgeRevision_;
    QString knowledgeFolder_;
    QString selection_;
    std::optional<Stamp> stamp_;               // of the notice now shown or being read
    std::optional<std::string> notice_;        // its text, when readable
    QVariantMap knowledgeItem_, detail_;       // built from the above on each change
    ReadNotice read_;
    // Cleared when the object goes, so readers still running drop their result.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int noticeReads_ = 0;
};

}  // namespace ovrane::app
