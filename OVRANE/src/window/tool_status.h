// What the verification tool views show: for one checker (`ToolStatus`),
// found on this computer, downloading, installing, failed, installable or
// missing, with its texts and accessible name; and the licences of the
// installable tools (`ToolLicences`). Both follow the tool installer and look
// the checker up on disk again on every change of it and on `refresh()`.
//
// Threads: main thread only, like the installer.
#pragma once

#include "window/tool_installer.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace ovrane::app {

class ToolStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString tool READ tool WRITE setTool NOTIFY changed)
    // The process's installer unless a test gives another.
    Q_PROPERTY(ovrane::app::ToolInstaller* installer READ installer WRITE setInstaller NOTIFY changed)
    // "found", "downloading", "installing", "failed", "installable" or "missing".
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(qreal fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    // Of the install or retry button.
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(QString buttonAccessibleName READ buttonAccessibleName NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)

public:
    explicit ToolStatus(QObject* parent = nullptr);

    QString tool() const { return tool_; }
    void setTool(const QString& tool);
    ToolInstaller* installer() const { return installer_; }
    void setInstaller(ToolInstaller* installer);

    QString kind() const { return kind_; }
    QString text() const;
    qreal fraction() const { return fraction_; }
    QString accessibleName() const;
    QString buttonLabel() const;
    QString buttonAccessibleName() const;
    QString tooltip() const { return tooltip_; }
    QString failure() const { return failure_; }

    // Looks the tool up again (the view calls it when it is shown).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void install();

signals:
    void changed();

private:
    QString tool_;
    QPointer<ToolInstaller> installer_;
    QString kind_ = QStringLiteral("missing");
    qreal fraction_ = 0;
    QString tooltip_, failure_, installSize_;
    QMetaObject::Connection connections_[2];
};

class ToolLicences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ovrane::app::ToolInstaller* installer READ installer WRITE setInstaller NOTIFY changed)
    // Each {name, license, source, link}: `link` is the source as a web
    // address, empty when it is none.
    Q_PROPERTY(QVariantList licences READ licences NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)

public:
    explicit ToolLicences(QObject* parent = nullptr);
    ToolInstaller* installer() const { return installer_; }
    void setInstaller(ToolInstaller* installer);
    QVariantList licences() const;
    bool shown() const { return !licences().isEmpty(); }

signals:
    void changed();

private:
    QPointer<ToolInstaller> installer_;
};

}  // namespace ovrane::app
