// The download card's texts and choices for every state of the content
// installer, the size labels, the model picker and its default.
#include "download/download_card.h"
#include "download/download_card_presenter.h"
#include "look/byte_count.h"
#include "ovrane/content/content_install_error.h"
#include "ovrane/engine/model_tier.h"
#include "ovrane/kit/system/physical_memory.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ovrane::app {
namespace {

using content::ContentCatalog;
using content::ContentInstallError;
using State = DownloadCard::State;
using Block = DownloadCard::Block;

ContentCatalog::Pack pack(std::string id, std::string kind, std::string title, std::int64_t bytes,
                          std::optional<std::string> tier = std::nullopt) {
    ContentCatalog::Pack p;
    p.id = id;
    p.kind = std::move(kind);
    p.title = std::move(title);
    p.folder = id;
    p.path = "packs/" + id;
    p.revision = "1";
    p.tier = std::move(tier);
    p.bytes = bytes;
    p.files = {{"data.bin", bytes, std::string(64, '0')}};
    return p;
}

const ContentCatalog& catalog() {
    static const ContentCatalog c{
        "1",
        "https://download.example.com/ovrane/",
        {pack("big", "model", "큰 모델", 8'000'000'000, "standard"), pack("small", "model", "작은 모델", 3'000'000'000, "light"),
         pack("bge", "embedder", "bge-m3", 2'270'000'000), pack("kb", "knowledge", "지식베이스", 400'000'000)}};
    return c;
}

std::vector<ContentCatalog::Pack> needed(std::initializer_list<int> indices) {
    std::vector<ContentCatalog::Pack> list;
    for (int i : indices) list.push_back(catalog().packs[static_cast<std::size_t>(i)]);
    return list;
}

const std::string footer =
    "회사 다운로드 서버(download.example.com)에서 받고, 파일마다 원본과 같은지(SHA-256) 확인해요. "
    "질문이나 이 컴퓨터의 정보는 보내지 않아요.";
const std::string allMissing =
    "이 컴퓨터에 없는 것: 답하는 모델, 검색 모델(bge-m3), 공개 지식베이스. 한 번만 받으면 그다음부터는 인터넷 없이 답해요.";
const std::vector<DownloadCard::PickerRow> bothRows = {
    {"standard", "큰 모델 · 8 GB · 메모리 32 GB 이상 (이 컴퓨터에 맞아요)"},
    {"light", "작은 모델 · 3 GB · 메모리 16~24 GB"}};

DownloadCard::Face offer(std::string description, std::string button, std::optional<std::string> failure = {},
                         std::vector<DownloadCard::PickerRow> rows = bothRows) {
    DownloadCard::Face f;
    f.block = Block::offer;
    f.title = true;
    f.picker = !rows.empty();
    f.pickerEnabled = true;
    f.pickerRows = std::move(rows);
    f.description = std::move(description);
    f.failure = std::move(failure);
    f.buttonLabel = std::move(button);
    f.buttonEnabled = true;
    f.footer = footer;
    return f;
}

DownloadCard::Face progress(double fraction, std::string percent, std::string text, std::string sizes) {
    DownloadCard::Face f;
    f.block = Block::progress;
    f.title = true;
    f.fraction = fraction;
    f.percentText = std::move(percent);
    f.progressText = std::move(text);
    f.sizesText = std::move(sizes);
    f.footer = footer;
    return f;
}

DownloadCard::Face done() {
    DownloadCard::Face f;
    f.block = Block::done;
    f.title = true;
    f.footer = footer;
    return f;
}

TEST(DownloadCard, EveryInstallerState) {
    const auto three = needed({0, 2, 3});
    const std::int64_t all = 10'670'000'000;
    struct Case {
        const char* name;
        State state;
        std::vector<ContentCatalog::Pack> packs;
        std::int64_t remaining;
        DownloadCard::Face face;
    };
    const std::vector<Case> cases = {
        {"fresh", State{}, three, all, offer(allMissing, "받기 · 10.67 GB")},
        {"partial", State{}, three, 6'500'000'000, offer(allMissing, "이어서 받기 · 6.5 GB")},
        {"downloading", State::running(1'200'000'000, all, "큰 모델", false), three, all,
         progress(1.2 / 10.67, "11퍼센트", "큰 모델 받는 중", "1.2 GB / 10.67 GB")},
        {"checking", State::running(all, all, "지식베이스", true), three, all,
         progress(1, "100퍼센트", "지식베이스 · 원본과 같은지 확인하는 중", "10.67 GB / 10.67 GB")},
        {"running with no packs left to offer", State::running(5, 10, "kb", false), {}, 0,
         progress(0.5, "50퍼센트", "kb 받는 중", "5 bytes / 10 bytes")},
        {"finished", State::finished(), {}, 0, done()},
        {"finished with packs left", State::finished(),
         needed({3}), 400'000'000,
         offer("이 컴퓨터에 없는 것: 공개 지식베이스. 한 번만 받으면 그다음부터는 인터넷 없이 답해요.", "받기 · 400 MB",
               std::nullopt, {})},
        {"idle with nothing missing", State{}, {}, 0, DownloadCard::Face{}},
        {"failed with nothing missing", State::failed("x"), {}, 0, DownloadCard::Face{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadCard::Input input{c.state, &catalog(), c.packs, c.remaining, "standard", DownloadCard::Style::card};
        EXPECT_EQ(DownloadCard::face(input), c.face);
    }
}

TEST(DownloadCard, FailuresShowTheInstallersTextAboveAnEnabledButton) {
    for (const ContentInstallError& error :
         {ContentInstallError::notEnoughSpace(14.0, 13.5), ContentInstallError::noFolder(), ContentInstallError::http(404),
          ContentInstallError::network("잘못된 주소"), ContentInstallError::size("model.safetensors"),
          ContentInstallError::checksum("model.safetensors")}) {
        SCOPED_TRACE(error.description());
        DownloadCard::Input input{State::failed(error.description()), &catalog(), needed({0, 2, 3}), 6'500'000'000,
                                  "standard", DownloadCard::Style::card};
        EXPECT_EQ(DownloadCard::face(input), offer(allMissing, "이어서 받기 · 6.5 GB", error.description()));
    }
    // The texts as the user reads them.
    EXPECT_EQ(ContentInstallError::notEnoughSpace(14.0, 13.5).description(),
              "여유 공간이 부족해요. 14.0 GB가 필요한데 13.5 GB 남았어요.");
    EXPECT_EQ(ContentInstallError::noFolder().description(), "OVRANE 폴더를 만들지 못했어요.");
}

TEST(DownloadCard, FormStyleHasNoTitleAndTheSameFooter) {
    DownloadCard::Input input{State{}, &catalog(), needed({0, 2, 3}), 10'670'000'000, "standard", DownloadCard::Style::form};
    DownloadCard::Face expected = offer(allMissing, "받기 · 10.67 GB");
    expected.title = false;
    EXPECT_EQ(DownloadCard::face(input), expected);
    input.state = State::finished();
    input.packs = {};
    expected = done();
    expected.title = false;
    EXPECT_EQ(DownloadCard::face(input), expected);
}

TEST(DownloadCard, ProgressFractionAndPercent) {
    struct Case {
        std::int64_t done, total;
        double fraction;
        const char* percent;
    } cases[] = {
        {0, 0, 0, "0퍼센트"},          {5, 0, 0, "0퍼센트"},
        {5, -3, 0, "0퍼센트"},         {0, 100, 0, "0퍼센트"},
        {29, 100, 0.29, "29퍼센트"},   {57, 100, 0.57, "57퍼센트"},  // 0.57 × 100 is 56.99… in floating point
        {999, 1000, 0.999, "99퍼센트"}, {1000, 1000, 1, "100퍼센트"},
        {1500, 1000, 1, "100퍼센트"},  {INT64_MAX - 1, INT64_MAX, 1, "99퍼센트"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        EXPECT_DOUBLE_EQ(DownloadCard::fraction(c.done, c.total), c.fraction);
        EXPECT_EQ(DownloadCard::percentText(c.done, c.total), c.percent);
    }
}

TEST(DownloadCard, PickerRowsFollowTheCatalogAndThisComputer) {
    // This computer's size is marked, whichever it is.
    EXPECT_EQ(DownloadCard::pickerRows(catalog(), "light"),
              (std::vector<DownloadCard::PickerRow>{{"standard", "큰 모델 · 8 GB · 메모리 32 GB 이상"},
                                                    {"light", "작은 모델 · 3 GB · 메모리 16~24 GB (이 컴퓨터에 맞아요)"}}));
    // A catalog without a light model offers the standard row alone, and the other way round.
    ContentCatalog standardOnly = catalog();
    standardOnly.packs.erase(standardOnly.packs.begin() + 1);
    EXPECT_EQ(DownloadCard::pickerRows(standardOnly, "light"),
              (std::vector<DownloadCard::PickerRow>{{"standard", "큰 모델 · 8 GB · 메모리 32 GB 이상"}}));
    ContentCatalog lightOnly = catalog();
    lightOnly.packs.erase(lightOnly.packs.begin());
    EXPECT_EQ(DownloadCard::pickerRows(lightOnly, "standard"),
              (std::vector<DownloadCard::PickerRow>{{"light", "작은 모델 · 3 GB · 메모리 16~24 GB"}}));

    // No model pack missing, or no catalog: no picker.
    DownloadCard::Input input{State{}, &catalog(), needed({2, 3}), 1, "standard", DownloadCard::Style::card};
    EXPECT_FALSE(DownloadCard::face(input).picker);
    input.packs = needed({1, 2});
    input.catalog = nullptr;
    const auto face = DownloadCard::face(input);
    EXPECT_FALSE(face.picker);
    EXPECT_FALSE(face.buttonEnabled);
    EXPECT_EQ(face.footer, DownloadCard::footer(""));
}

TEST(DownloadCard, ServerHostComesFromTheCatalogsAddress) {
    for (auto [base, host] : std::vector<std::pair<std::string, std::string>>{
             {"https://download.invalid/ovrane", "download.invalid"},
             {"https://user:secret@cdn.example.org:8443/a/", "cdn.example.org"},
             {"http://127.0.0.1:8080", "127.0.0.1"},
             {"not an address", ""}}) {
        ContentCatalog c{"1", base, {}};
        EXPECT_EQ(DownloadCard::serverHost(&c), host) << base;
    }
    // The catalog the program ships.
    const auto& bundled = ContentCatalog::main();
    ASSERT_TRUE(bundled);
    EXPECT_EQ(DownloadCard::serverHost(&*bundled), "download.invalid");
}

// The card's default size and the model host's folder order come from one
// memory rule: the larger model from 31 GiB, the light one below it and when
// the memory cannot be read.
TEST(DownloadCard, TierDefaultFollowsTheModelMemoryRule) {
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Row {
        std::uint64_t memory;
        const char* key;
    } rows[] = {
        {33'285'996'543, "light"},  // just under 31 GiB
        {33'285'996'544, "standard"},
        {0, "light"},  // unreadable
        {16 * GiB, "light"},
        {64 * GiB, "standard"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(content::ContentInstaller::tierKeyFor(r.memory), r.key) << r.memory;
        const bool light = engine::ModelTier::forMemory(r.memory) == engine::ModelTier::light;
        EXPECT_EQ(light ? "light" : "standard", std::string(r.key)) << r.memory;
    }
    DownloadCardPresenter presenter;
    EXPECT_EQ(presenter.tier().toStdString(), content::ContentInstaller::tierKeyFor(sys::physicalMemory()));
    EXPECT_EQ(presenter.installer(), &ContentInstallerModel::shared());
}

// Setting one input notifies that input alone, once, and setting it again to
// the same value notifies nothing.
TEST(DownloadCard, EachPresenterInputNotifiesOnlyItsOwnChange) {
    content::ContentInstaller installer(std::nullopt, {});
    ContentInstallerModel model(installer);
    DownloadCardPresenter presenter;
    using P = DownloadCardPresenter;
    const QString otherTier = presenter.tier() == QStringLiteral("light") ? QStringLiteral("standard") : QStringLiteral("light");
    const std::vector<std::pair<void (P::*)(), std::function<void()>>> inputs = {
        {&P::installerChanged, [&] { presenter.setInstaller(&model); }},
        {&P::styleChanged, [&] { presenter.setStyle(QStringLiteral("form")); }},
        {&P::modelFolderChanged, [&] { presenter.setModelFolder(QStringLiteral("/m")); }},
        {&P::knowledgeFolderChanged, [&] { presenter.setKnowledgeFolder(QStringLiteral("/k")); }},
        {&P::tierChanged, [&] { presenter.setTier(otherTier); }},
    };
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto& input : inputs) spies.push_back(std::make_unique<QSignalSpy>(&presenter, input.first));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (auto& spy : spies) spy->clear();
        inputs[i].second();
        inputs[i].second();  // the same value again
        for (std::size_t j = 0; j < spies.size(); ++j) EXPECT_EQ(spies[j]->count(), i == j ? 1 : 0) << i << " " << j;
    }
}

TEST(ByteCount, DecimalFileSizes) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},           {1, "1 byte"},           {2, "2 bytes"},
        {999, "999 bytes"},       {1000, "1 KB"},          {1499, "1 KB"},
        {1500, "2 KB"},           {999'499, "999 KB"},     {1'000'000, "1 MB"},
        {1'050'000, "1.1 MB"},    {123'456'789, "123.5 MB"}, {1'000'000'000, "1 GB"},
        {1'234'000'000, "1.23 GB"}, {2'500'000'000, "2.5 GB"}, {10'670'000'000, "10.67 GB"},
        {1'000'000'000'000, "1 TB"}, {INT64_MAX, "9223372.04 TB"},
        // Rounded up to 1000: the next unit.
        {999'500, "1 MB"},        {999'999, "1 MB"},       {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},    {999'999'000'000, "1 TB"}, {1'000'000'000'000'000, "1000 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace ovrane::app
