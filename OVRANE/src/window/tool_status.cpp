/*
 * Works out what a view shows for one checker and keeps the result in fields that the getters
 * read. A new tool name, a new installer or a signal from the installer leads to refresh(), which
 * asks the disk first, then the installer's state, then its catalog. The text and label getters
 * derive their words from the kind found there. ToolLicences caches nothing and builds its list
 * from the installer's catalog on each read.
 */
#include "window/tool_status.h"

#include "core/web_link.h"
#include "window/window_rules.h"

#include "ovrane/kit/system/platform.h"


namespace ovrane::app {

ToolStatus::ToolStatus(QObject* parent) : QObject(parent) { setInstaller(&ToolInstaller::shared()); }

void ToolStatus::setTool(const QString& tool) {
    if (tool_ == tool) return;
    tool_ = tool;
    refresh();
}

// Both old connections are dropped before the switch, so an earlier installer can no longer
// trigger a refresh. Null is accepted: refresh() then has only the disk to go by and ends in found
// or missing.
void ToolStatus::setInstaller(ToolInstaller* installer) {
    if (installer_ == installer) return;
    for (auto& c : connections_) disconnect(c);
    installer_ = installer;
    if (installer) {
        connections_[0] = connect(installer, &ToolInstaller::statesChanged, this, &ToolStatus::refresh);
        connections_[1] = connect(installer, &ToolInstaller::revisionChanged, this, &ToolStatus::refresh);
    }
    refresh();
}

void ToolStatus::refresh() {
    const std::string name = tool_.toStdString();
    QString kind = QStringLiteral("missing");
    qreal fraction = 0;
    QString tooltip, failure, size;
    if (!name.empty() && sys::Platform::find(name, sys::Platform::searchPath())) {
        // A tool on disk is found whatever the installer says about it.
        kind = QStringLiteral("found");
    } else if (auto s = installer_ ? installer_->state(name) : std::nullopt) {
        // Only downloading carries a fraction and only failed a message; the other kinds leave
        // these at their zero or empty defaults, which clears what an earlier state had set.
        switch (s->kind) {
            case ToolInstaller::State::Kind::downloading:
                kind = QStringLiteral("downloading");
                fraction = s->fraction;
                break;
            case ToolInstaller::State::Kind::installing: kind = QStringLiteral("installing"); break;
            case ToolInstaller::State::Kind::failed:
                kind = QStringLiteral("failed");
                failure = QString::fromStdString(s->message);
                break;
        }
    } else if (auto t = installer_ && installer_->catalog() ? installer_->catalog()->tool(name) : std::nullopt) {
        // Reached only without an installer state, so a tool whose install failed stays failed,
        // although the catalog lists it too.
        kind = QStringLiteral("installable");
        size = QString::fromStdString(window::installLabel(t->bytes));
        tooltip = QString::fromStdString(window::installTooltip(*t));
    }
    if (kind == kind_ && fraction == fraction_ && tooltip == tooltip_ && failure == failure_ && size == installSize_)
        return;
    kind_ = kind;
    fraction_ = fraction;
    tooltip_ = tooltip;
    failure_ = failure;
    installSize_ = size;
    emit changed();
}

// Failed and installable give an empty text; their words come from failure and the button label.
QString ToolStatus::text() const {
    if (kind_ == QLatin1String("found")) return QStringLiteral("사용 가능");
    if (kind_ == QLatin1String("downloading"))
        return QStringLiteral("받는 중 ") + QString::number(window::percent(fraction_)) + u'%';
    if (kind_ == QLatin1String("installing")) return QStringLiteral("설치하는 중…");
    if (kind_ == QLatin1String("missing")) return QStringLiteral("설치 필요");
    return {};
}

QString ToolStatus::accessibleName() const {
    if (kind_ == QLatin1String("found")) return tool_ + QStringLiteral(" 사용 가능");
    // The percentage is spelled out as a word here, where text() uses the sign.
    if (kind_ == QLatin1String("downloading"))
        return tool_ + QStringLiteral(" 받는 중 ") + QString::number(window::percent(fraction_)) +
               QStringLiteral("퍼센트");
    return text();
}

QString ToolStatus::buttonLabel() const {
    if (kind_ == QLatin1String("failed")) return QStringLiteral("다시 시도");
    // Despite its name, installSize_ holds the whole label from installLabel(), not just the size.
    if (kind_ == QLatin1String("installable")) return installSize_;
    return {};
}

QString ToolStatus::buttonAccessibleName() const {
    const QString label = buttonLabel();
    // Without a label there is no name either, rather than the tool's name with a trailing space.
    return label.isEmpty() ? QString() : tool_ + u' ' + label;
}

void ToolStatus::install() {
    // Nothing is set here; progress comes back through the installer's signals, which run
    // refresh().
    if (installer_) installer_->install(tool_);
}

ToolLicences::ToolLicences(QObject* parent) : QObject(parent) { setInstaller(&ToolInstaller::shared()); }

void ToolLicences::setInstaller(ToolInstaller* installer) {
    if (installer_ == installer) return;
    installer_ = installer;
    emit changed();
}

QVariantList ToolLicences::licences() const {
    QVariantList out;
    if (!installer_) return out;
    for (const auto& record : window::toolLicences(installer_->catalog())) {
        out << QVariantMap{{QStringLiteral("name"), QString::fromStdString(record.name)},
                           {QStringLiteral("license"), QString::fromStdString(record.license)},
                           {QStringLiteral("source"), QString::fromStdString(record.source)},
                           {QStringLiteral("link"), webLink(record.source)}};
    }
    return out;
}

}  // namespace ovrane::app
