/*
 * Turns the folder settings, the folders they resolve to and the content installer's state into
 * the texts and rows the settings window shows. The static functions build sentences from plain
 * values; the property getters convert the members and call them on every read, so no text is kept
 * here and a change shows only if a signal announces it. An input's own signal leads to
 * foldersChanged, and that to contentChanged. The folder checks are one pointer shared by all
 * presenters, and a presenter connects to them only in its constructor, so setFolderChecks has to
 * run before the first one is built.
 */
#include "settings_presenter.h"

#include "ovrane/kit/answer/verify_tools.h"
#include "ovrane/kit/text/text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>


namespace ovrane::app {

namespace {

// The members hold an empty string for "none", while the static text functions take nullopt; the
// getters cross over here.
std::optional<std::string> some(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
}

// Returns a reference to the pointer itself, so the setter can assign through it. It is null until
// set, not owned here, and tested before each use.
FolderChecks*& folderChecks() {
    static FolderChecks* checks = nullptr;
    return checks;
}

}  // namespace

SettingsPresenter::SettingsPresenter(QObject* parent) : QObject(parent) {
    // These six signals share one signature, so a loop can forward them. An input that feeds a
    // text but is left out of this list would leave that text stale on screen.
    for (auto input : {&SettingsPresenter::modelSettingChanged, &SettingsPresenter::modelResolvedChanged,
                       &SettingsPresenter::knowledgeSettingChanged, &SettingsPresenter::knowledgeResolvedChanged,
                       &SettingsPresenter::embedderFoundChanged, &SettingsPresenter::openBaseChanged})
        connect(this, input, this, &SettingsPresenter::foldersChanged);
    // allContentPresent reads the resolved folders too, so whatever may change the folder texts
    // has to announce it as well.
    connect(this, &SettingsPresenter::foldersChanged, this, &SettingsPresenter::contentChanged);
    // A knowledge check that ends redraws the notes.
    if (auto* checks = folderChecks()) connect(checks, &FolderChecks::changed, this, &SettingsPresenter::foldersChanged);
}

void SettingsPresenter::setFolderChecks(FolderChecks* checks) { folderChecks() = checks; }

std::optional<std::string> SettingsPresenter::modelProblem() const {
    // FolderChecks::modelProblem is called without the object, yet the pointer is still tested:
    // with no checks set, no folder is examined. The result is then nullopt, just as for a folder
    // with no problem.
    if (!folderChecks() || modelResolved_.isEmpty()) return std::nullopt;
    return FolderChecks::modelProblem(modelResolved_.toStdString());
}

// The answer may change after a check ends, which is why the constructor ties
// FolderChecks::changed to foldersChanged.
std::optional<std::string> SettingsPresenter::knowledgeProblem() const {
    if (!folderChecks() || knowledgeResolved_.isEmpty()) return std::nullopt;
    return folderChecks()->knowledgeProblem(knowledgeResolved_.toStdString());
}

// The resolved folder wins even when the setting names another. A setting that resolves to nothing
// is still shown, so the user sees the path that failed.
std::string SettingsPresenter::folderValue(const std::optional<std::string>& resolved, const std::string& setting) {
    if (resolved) return *resolved;
    if (!setting.empty()) return setting;
    return "찾지 못했어요";
}

std::string SettingsPresenter::modelNoteFor(const std::optional<std::string>& resolved, bool downloadOffered,
                                           const std::optional<std::string>& problem) {
    // The cases run from the most basic obstacle to none: no model, then a model with a problem,
    // then a usable one. The sentence about questions staying on the computer is reached only in
    // the last case.
    if (!resolved && downloadOffered)
        return "모델이 없어서 미리보기 답만 보여 드려요. 아래에서 받거나, config.json과 .safetensors 파일이 있는 폴더를 "
               "골라 주세요.";
    if (!resolved) return "모델이 없어서 미리보기 답만 보여 드려요. config.json과 .safetensors 파일이 있는 폴더를 골라 주세요.";
    if (problem) return *problem;
    // The name comes from the path, not from the model's files: a path containing "e4b" in upper
    // or lower case gives the first name, any other path the second.
    std::string name = text::lower(*resolved).find("e4b") != std::string::npos ? "Gemma 4 E4B(4bit)" : "Gemma 4 26B(4bit)";
    return name + "를 이 컴퓨터 안에서 돌려요. 질문은 밖으로 나가지 않아요.";
}

// Every path returns at least one note, and the first is the one about the base itself.
// knowledgeNotes relies on both when it replaces the front.
std::vector<std::string> SettingsPresenter::knowledgeNotesFor(const std::optional<std::string>& resolved,
                                                             const std::optional<OpenBase>& base, bool embedderFound) {
    if (!resolved) return {"지식베이스를 찾지 못해서 출처 없이 답해요. infra.sqlite가 있는 폴더를 골라 주세요."};
    std::vector<std::string> notes;
    if (base) {
        // QLocale groups the digits by the user's locale, so 12345 may read "12,345".
        std::string note = base->built + "에 만든 자료 " +
                           QLocale().toString(static_cast<qlonglong>(base->chunkCount)).toStdString() +
                           "건에서 출처를 찾아요.";
        if (!base->hasVectors) note += " 벡터 파일이 없어서 낱말로만 찾아요.";
        notes.push_back(std::move(note));
    } else {
        notes.push_back("첫 질문 때 이 폴더에서 출처를 찾아요.");
    }
    if (!embedderFound) notes.push_back("bge-m3 모델 폴더를 찾지 못해서 낱말로만 찾아요.");
    return notes;
}

std::string SettingsPresenter::versionLineFor(const std::string& version) {
    return "버전 " + (version.empty() ? std::string("-") : version);
}

QString SettingsPresenter::modelValue() const {
    return QString::fromStdString(folderValue(some(modelResolved_), modelSetting_.toStdString()));
}

QString SettingsPresenter::modelNote() const {
    // installer_ is a QPointer, so it turns null when the installer is destroyed and the note
    // falls back to the text without a download.
    const bool offered = installer_ && installer_->offersModel(content::ContentInstaller::tierKey());
    return QString::fromStdString(modelNoteFor(some(modelResolved_), offered, modelProblem()));
}

QString SettingsPresenter::knowledgeValue() const {
    return QString::fromStdString(folderValue(some(knowledgeResolved_), knowledgeSetting_.toStdString()));
}

QStringList SettingsPresenter::knowledgeNotes() const {
    QStringList out;
    std::optional<OpenBase> base;
    // An empty map means no base is open. Without this test the missing keys would convert to an
    // empty date, 0 and false and be shown as a real base.
    if (!openBase_.isEmpty())
        base = OpenBase{openBase_.value(QStringLiteral("built")).toString().toStdString(),
                        openBase_.value(QStringLiteral("chunkCount")).toLongLong(),
                        openBase_.value(QStringLiteral("hasVectors")).toBool()};
    auto notes = knowledgeNotesFor(some(knowledgeResolved_), base, embedderFound_);
    if (!knowledgeResolved_.isEmpty()) {
        // A damaged base says so instead of what it would search; an embedder
        // that cannot run says what to install.
        if (auto problem = knowledgeProblem()) notes.front() = *problem;
        // When no embedder was found, knowledgeNotesFor has already added its own note, so the two
        // embedder messages cannot appear together.
        if (embedderFound_ && folderChecks())
            if (auto problem = folderChecks()->embedderProblem()) notes.push_back(*problem);
    }
    for (const auto& note : notes) out << QString::fromStdString(note);
    return out;
}

QString SettingsPresenter::versionLine() const {
    return QString::fromStdString(versionLineFor(QCoreApplication::applicationVersion().toStdString()));
}

void SettingsPresenter::setInstaller(ContentInstallerModel* installer) {
    if (installer == installer_) return;
    // The old installer has to be cut off first, or it would go on signalling this presenter.
    // Disconnecting an empty or already cut connection does nothing, so the first call and a null
    // installer need no special case.
    for (auto& c : installerConnections_) disconnect(c);
    installer_ = installer;
    if (installer) {
        installerConnections_[0] = connect(installer, &ContentInstallerModel::stateChanged, this,
                                           &SettingsPresenter::contentChanged);
        installerConnections_[1] = connect(installer, &ContentInstallerModel::revisionChanged, this,
                                           &SettingsPresenter::contentChanged);
    }
    // contentChanged is not emitted here directly: the foldersChanged below triggers it through
    // the constructor's connection.
    emit installerChanged();
    emit foldersChanged();  // the model note follows what the installer offers
}

bool SettingsPresenter::allContentPresent() const {
    if (!installer_ || installer_->state().kind == ContentInstallerModel::State::Kind::running) return false;
    if (modelResolved_.isEmpty() || knowledgeResolved_.isEmpty()) return false;
    // A folder that is there but cannot serve is not content present.
    if (modelProblem() || knowledgeProblem()) return false;
    // Asked last, because an empty pack list proves something only once both folders resolve and
    // have no known problem.
    return installer_->packs(content::ContentInstaller::tierKey(), modelSetting_.toStdString(),
                             knowledgeSetting_.toStdString())
        .empty();
}

QVariantList SettingsPresenter::toolRows() {
    QVariantList rows;
    for (const auto& name : VerifyTools::all())
        rows << QVariantMap{{QStringLiteral("name"), QString::fromStdString(name)},
                            {QStringLiteral("title"), QString::fromStdString(VerifyTools::title(name))}};
    return rows;
}

}  // namespace ovrane::app
