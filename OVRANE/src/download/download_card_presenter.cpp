/*
 * Keeps the download card's face up to date for the view. A setter ignores an unchanged value;
 * otherwise it stores the new one, emits inputsChanged and calls update(), which the installer's
 * state and revision signals also trigger. update() gathers the input, has DownloadCard compute
 * the face, and emits changed only when that face differs. download() then starts the packs found
 * by the latest update().
 */
#include "download/download_card_presenter.h"

#include <QtCore/QVariantMap>

namespace ovrane::app {

// The chosen size starts as the one that suits this computer, until setTier() replaces it.
DownloadCardPresenter::DownloadCardPresenter(QObject* parent)
    : QObject(parent), tier_(QString::fromStdString(content::ContentInstaller::tierKey())) {
    setInstaller(&ContentInstallerModel::shared());
}

void DownloadCardPresenter::setInstaller(ContentInstallerModel* installer) {
    if (installer == installer_) return;
    // Cuts the former installer's signals first; otherwise it would go on triggering update()
    // after being replaced.
    for (auto& c : connections_) disconnect(c);
    installer_ = installer;
    if (installer_) {
        connections_[0] = connect(installer_, &ContentInstallerModel::stateChanged, this, &DownloadCardPresenter::update);
        connections_[1] = connect(installer_, &ContentInstallerModel::revisionChanged, this, &DownloadCardPresenter::update);
    }
    emit inputsChanged();
    update();
}

QString DownloadCardPresenter::style() const {
    return style_ == DownloadCard::Style::form ? QStringLiteral("form") : QStringLiteral("card");
}

void DownloadCardPresenter::setStyle(const QString& style) {
    // Any text other than "form" selects the card style.
    const auto s = style == QStringLiteral("form") ? DownloadCard::Style::form : DownloadCard::Style::card;
    if (s == style_) return;
    style_ = s;
    emit inputsChanged();
    update();
}

void DownloadCardPresenter::setModelFolder(const QString& folder) {
    if (folder == modelFolder_) return;
    modelFolder_ = folder;
    emit inputsChanged();
    update();
}

void DownloadCardPresenter::setKnowledgeFolder(const QString& folder) {
    if (folder == knowledgeFolder_) return;
    knowledgeFolder_ = folder;
    emit inputsChanged();
    update();
}

void DownloadCardPresenter::setTier(const QString& tier) {
    if (tier == tier_) return;
    tier_ = tier;
    emit inputsChanged();
    update();
}

void DownloadCardPresenter::update() {
    DownloadCard::Input input;
    input.style = style_;
    // This is the computer's own size, used to mark a picker row, while tier_ is the chosen size
    // and decides which packs are asked for. Choosing "light" on a "standard" computer changes the
    // packs but leaves the mark on "standard".
    input.tierKey = content::ContentInstaller::tierKey();
    if (installer_) {
        input.state = installer_->state();
        const auto& catalog = installer_->installer().catalog();
        // A borrowed pointer: the face holds copied texts, so nothing keeps it after this call.
        input.catalog = catalog ? &*catalog : nullptr;
        input.packs = installer_->packs(tier_.toStdString(), modelFolder_.toStdString(), knowledgeFolder_.toStdString());
        input.remainingBytes = content::ContentInstaller::remainingBytes(input.packs);
    }
    // Stored before the early return below, because the packs can change while the face stays
    // equal, and download() must start the current ones.
    packs_ = input.packs;
    DownloadCard::Face face = DownloadCard::face(input);
    if (face == face_) return;
    face_ = std::move(face);
    emit changed();
}

QString DownloadCardPresenter::block() const {
    switch (face_.block) {
        case DownloadCard::Block::none: return QStringLiteral("none");
        case DownloadCard::Block::progress: return QStringLiteral("progress");
        case DownloadCard::Block::done: return QStringLiteral("done");
        case DownloadCard::Block::offer: return QStringLiteral("offer");
    }
    return {};
}

QVariantList DownloadCardPresenter::pickerRows() const {
    QVariantList rows;
    for (const auto& row : face_.pickerRows) {
        QVariantMap item;
        item.insert(QStringLiteral("tier"), QString::fromStdString(row.tier));
        item.insert(QStringLiteral("text"), QString::fromStdString(row.text));
        rows.append(item);
    }
    return rows;
}

void DownloadCardPresenter::download() {
    // The button is enabled only in an offer with packs and a catalog, so a call at another time,
    // such as when the face shows progress, does nothing.
    if (!installer_ || !face_.buttonEnabled) return;
    installer_->start(packs_);
}

void DownloadCardPresenter::stop() {
    // Asks the installer itself instead of the face, and does nothing when no download is running.
    if (installer_ && installer_->running()) installer_->cancel();
}

}  // namespace ovrane::app
