// Runs the download view's QML tests (tst_*.qml beside this file) with the
// application's QML module and a helper singleton `DownloadTest`: a content
// installer over small packs served by the loopback test server, the model
// pack's file held after its first piece until `openGate` is called; the model
// pack's title is markup.
#include "core/content_installer_model.h"
#include "served_packs.h"

#include <QtQml/QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

class DownloadTest : public QObject {
    Q_OBJECT
    Q_PROPERTY(ovrane::app::ContentInstallerModel* installer READ installer CONSTANT)

public:
    DownloadTest() {
        // The model's title is markup, which the card must show as it is.
        auto big = served_.pack("big", "model", 400000, "standard");
        big["title"] = "<b>big</b> 팩";
        auto catalog = served_.catalog({big, served_.pack("small", "model", 200000, "light"),
                                        served_.pack("bge", "embedder", 20000), served_.pack("kb", "knowledge", 30000)});
        served_.server.setMode(
            R"({"path": "/packs/big/data.bin", "mode": "trickle", "n": 50000, "ms": 1, "gate": true})");
        installer_ = std::make_unique<ovrane::content::ContentInstaller>(
            catalog, ovrane::app::testing::ServedPacks::environment());
        model_ = std::make_unique<ovrane::app::ContentInstallerModel>(*installer_);
    }
    ~DownloadTest() override {
        served_.server.openGate();
        model_.reset();
        installer_.reset();
    }
    ovrane::app::ContentInstallerModel* installer() const { return model_.get(); }
    Q_INVOKABLE void openGate() { served_.server.openGate(); }

private:
    ovrane::app::testing::ServedPacks served_;
    std::unique_ptr<ovrane::content::ContentInstaller> installer_;
    std::unique_ptr<ovrane::app::ContentInstallerModel> model_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonType<DownloadTest>("DownloadTesting", 1, 0, "DownloadTest",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* { return new DownloadTest; });
    }
};

QUICK_TEST_MAIN_WITH_SETUP(ovrane_download_qml_tests, Setup)

#include "main.moc"
