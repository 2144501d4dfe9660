// The workspace line under a question, drawn offscreen: each item with its
// folder or file symbol, a long file name cut in the middle, and the whole
// line within the question's column at its trailing edge.
#include "answer/turn_presenter.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ovrane::app {
namespace {

// Visits the item first and then its descendants, depth first in child order. It follows the
// visual tree, not QObject ownership, so it reaches the items that are drawn. The checks below
// that pair found items with the input by index rely on this order.
void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (QQuickItem* child : item->childItems()) walk(child, visit);
}

TEST(TurnWorkspaceLine, SymbolsMiddleCutAndWidthLimit) {
    const std::string longName = "a-very-long-terraform-module-file-name-that-goes-on-and-on-and-on-main.tf";
    struct Row {
        const char* name;
        double turnWidth;
        std::vector<WorkspaceName> names;
    };
    // The rows cover a line that fits, a long name that has to share the line with short ones, and
    // a long name that exceeds a narrow turn by itself.
    const Row rows[] = {
        {"one folder", 600, {{"infra", true}}},
        {"a long file among folders", 600, {{"infra", true}, {longName, false}, {"charts", true}}},
        {"a long file alone in a narrow turn", 300, {{longName, false}}},
    };
    // One engine serves all rows. It is declared outside the loop because the components and items
    // made from it must be gone before it is.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QQuickWindow window;
        // The window is 40 wider than the turn, so the trailing edge checked below is the turn's
        // own and cannot be mistaken for the window's.
        window.resize(int(row.turnWidth) + 40, 300);
        QQmlComponent component(&engine);
        component.setData("import Ovrane\nTurnView { turnId: \"\"; answer: \"\" }", QUrl());
        // The pointer owns the turn; setParentItem below only places it in the scene. Being
        // declared after the window, the turn is also destroyed before it.
        std::unique_ptr<QObject> object(component.create());
        auto* turn = qobject_cast<QQuickItem*>(object.get());
        // A QML error leaves the object null, and the component's error text is then the one clue
        // to the cause.
        ASSERT_TRUE(turn) << component.errorString().toStdString();
        turn->setWidth(row.turnWidth);
        turn->setParentItem(window.contentItem());
        auto* presenter = turn->property("presenter").value<TurnPresenter*>();
        ASSERT_TRUE(presenter);
        Turn t;
        t.question = "이 폴더를 봐 주세요";
        t.workspace = row.names;
        presenter->setTurn(t);
        window.show();
        // Items are laid out as the window prepares frames, so sizes are read only after it is
        // exposed and the event loop has run a little longer.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);

        // The presenter keeps whether each item is a folder.
        const QVariantList names = presenter->workspace();
        ASSERT_EQ(names.size(), qsizetype(row.names.size()));
        // Builds the expected spoken line from the full labels: the second row reads the prefix,
        // then "infra", the long name and "charts" joined by commas. The cut is a matter of
        // drawing, so the spoken name keeps the long name whole.
        QString spoken = QStringLiteral("읽은 범위: ");
        for (size_t i = 0; i < row.names.size(); ++i) {
            const QVariantMap m = names[qsizetype(i)].toMap();
            EXPECT_EQ(m.value("isFolder").toBool(), row.names[i].isFolder);
            EXPECT_EQ(m.value("symbol").toString(), row.names[i].isFolder ? "folder" : "doc.text");
            EXPECT_EQ(m.value("accessibleName").toString(),
                      QString::fromStdString((row.names[i].isFolder ? "폴더 " : "파일 ") + row.names[i].label));
            spoken += (i ? QStringLiteral(", ") : QString()) + QString::fromStdString(row.names[i].label);
        }
        EXPECT_EQ(presenter->workspaceAccessibleName(), spoken);

        QQuickItem* line = nullptr;
        walk(turn, [&](QQuickItem* i) {
            if (i->objectName() == QLatin1String("questionWorkspaceLine")) line = i;
        });
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->isVisible());
        // Maps the line into the turn's coordinates, since its own position is relative to
        // whichever item holds it.
        const QRectF box = line->mapRectToItem(turn, QRectF(0, 0, line->width(), line->height()));
        // The limit is 480 for a turn of 600 and 240 for one of 300, with half a pixel left for
        // rounding.
        EXPECT_LE(box.width(), row.turnWidth * 0.8 + 0.5) << "the line is as wide as the bubble at most";
        EXPECT_NEAR(box.right(), row.turnWidth, 1) << "at the trailing edge";
        EXPECT_GT(line->height(), 0);

        // One symbol per item, by kind; every name within the line, a long one cut in the middle.
        QStringList symbols;
        std::vector<QQuickItem*> texts;
        walk(line, [&](QQuickItem* i) {
            // Compares the start of the class name because QML may add a suffix to it for a type
            // extended in QML.
            if (QString::fromLatin1(i->metaObject()->className()).startsWith(QLatin1String("ovrane::app::SymbolIcon")))
                symbols << i->property("name").toString();
            if (i->objectName() == QLatin1String("nameText")) texts.push_back(i);
        });
        // The counts must match before the loop below uses one index for the symbols, the texts
        // and the input.
        ASSERT_EQ(symbols.size(), qsizetype(row.names.size()));
        ASSERT_EQ(texts.size(), row.names.size());
        for (size_t i = 0; i < row.names.size(); ++i) {
            EXPECT_EQ(symbols[qsizetype(i)], row.names[i].isFolder ? "folder" : "doc.text");
            // Maps each name into the line, so a name pushed out at either side is noticed even if
            // its own width looks right.
            const QRectF r = texts[i]->mapRectToItem(line, QRectF(0, 0, texts[i]->width(), texts[i]->height()));
            EXPECT_GE(r.left(), -0.5) << row.names[i].label;
            EXPECT_LE(r.right(), line->width() + 0.5) << row.names[i].label;
            const bool isLong = row.names[i].label == longName;
            // Only the long name may be cut. In the mixed row this also shows that "infra" and
            // "charts" keep their full width and the long name gives up the space.
            EXPECT_EQ(texts[i]->property("truncated").toBool(), isLong) << row.names[i].label;
            // The elide mode is set on short names too, although it has no effect on them until
            // they are too wide.
            EXPECT_EQ(texts[i]->property("elide").toInt(), int(Qt::ElideMiddle));
        }
    }
}

}  // namespace
}  // namespace ovrane::app

namespace ovrane::app {
namespace {

// While an answer streams only its last paragraph changes: the views of the
// paragraphs before it stay as they were (not made and laid out again each
// frame), and every paragraph shows its text.
TEST(TurnParagraphs, EarlierParagraphsKeepTheirViewsWhileTheAnswerGrows) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(640, 600);
    QQmlComponent component(&engine);
    component.setData("import Ovrane\nTurnView { width: 600; turnId: \"\"; answer: \"\" }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* turn = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(turn) << component.errorString().toStdString();
    turn->setParentItem(window.contentItem());
    auto* presenter = turn->property("presenter").value<TurnPresenter*>();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Collects the paragraph items in visual order. They are looked up again after each stage,
    // because the test compares the item pointers themselves to tell a kept view from a new one.
    auto paragraphs = [&] {
        std::vector<QQuickItem*> out;
        walk(turn, [&](QQuickItem* i) {
            if (i->objectName() == QLatin1String("paragraph")) out.push_back(i);
        });
        return out;
    };
    // Reads the text as shown, without markup, through the item's own getText from 0 to its
    // length. It is called by name, so the return and argument types given here must match the QML
    // method's.
    auto plain = [](QQuickItem* p) {
        QString text;
        QMetaObject::invokeMethod(p, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                                  Q_ARG(int, p->property("length").toInt()));
        return text;
    };
    QString text = QStringLiteral("첫 문단이에요.\n\n둘째 문단");
    presenter->showText(text);
    QTest::qWait(20);
    // Two paragraphs exist from the start, so there is both a complete one and one that is still
    // growing to follow.
    const auto before = paragraphs();
    ASSERT_EQ(before.size(), 2u);
    // The pieces hit three different moments: the first extends the second paragraph, the second
    // ends it and opens a third, and the last extends the third. The text is passed whole each
    // time, not as a difference.
    for (const char* more : {"이 자라요", " 더 자라요.\n\n셋째 문단", "이에요."}) {
        text += QString::fromUtf8(more);
        presenter->showText(text);
        QTest::qWait(20);
    }
    const auto after = paragraphs();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]) << "the first paragraph kept its view";
    EXPECT_EQ(after[1], before[1]) << "the growing paragraph kept its view";
    EXPECT_EQ(plain(after[0]), QStringLiteral("첫 문단이에요."));
    EXPECT_EQ(plain(after[1]), QStringLiteral("둘째 문단이 자라요 더 자라요."));
    EXPECT_EQ(plain(after[2]), QStringLiteral("셋째 문단이에요."));
    // A revision starts the text over: fewer paragraphs, each with its new text.
    presenter->showText(QStringLiteral("고친 답이에요."));
    QTest::qWait(20);
    const auto revised = paragraphs();
    // The two surplus views must be gone, not just empty. Whether the remaining one is an old view
    // is left open; only its text counts.
    ASSERT_EQ(revised.size(), 1u);
    EXPECT_EQ(plain(revised[0]), QStringLiteral("고친 답이에요."));
}

}  // namespace
}  // namespace ovrane::app
