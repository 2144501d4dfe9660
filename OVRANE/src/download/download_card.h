// What the download card shows, as plain values: for one state of the content
// installer and the packs this computer still lacks, whether the card is drawn,
// which block it shows (progress, the confirmation, or the offer with the model
// picker and the download button) and every text in it. The view draws these
// and keeps nothing of its own but the chosen model size.
#pragma once

#include "ovrane/content/content_installer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app {

struct DownloadCard {
    using State = content::ContentInstaller::State;
    using Pack = content::ContentCatalog::Pack;

    enum class Style { card, form };
    // `none`: nothing is drawn at all.
    enum class Block { none, progress, done, offer };

    // The model sizes the picker offers, in its order.
    static constexpr std::array<std::string_view, 2> tiers = {"standard", "light"};
    static constexpr std::string_view doneText = "다 받았어요. 이제 이 컴퓨터 안에서 답해요.";

    struct PickerRow {
        std::string tier;
        std::string text;
        bool operator==(const PickerRow&) const = default;
    };

    // What one drawing of the card depends on.
    struct Input {
        State state;
        const content::ContentCatalog* catalog = nullptr;  // none when the installer has no catalog
        std::vector<Pack> packs;                           // still needed, in the installer's order
        std::int64_t remainingBytes = 0;                   // still to download of `packs`
        std::string tierKey;                               // this computer's model size
        Style style = Style::card;
    };

    struct Face {
        Block block = Block::none;
        bool title = false;  // "모델과 자료 받기", card style only
        // Progress block.
        double fraction = 0;
        std::string percentText;   // "42퍼센트"
        std::string progressText;  // the pack's title and what is being done
        std::string sizesText;     // "12 MB / 1.5 GB"
        // Offer block.
        bool picker = false;
        bool pickerEnabled = false;
        std::vector<PickerRow> pickerRows;
        std::string description;
        std::optional<std::string> failure;
        std::string buttonLabel;
        bool buttonEnabled = false;
        std::string footer;
        bool operator==(const Face&) const = default;
    };

    static Face face(const Input& input);

    static Block block(const State& state, const std::vector<Pack>& packs);
    // "답하는 모델", "검색 모델(bge-m3)" or "공개 지식베이스".
    static std::string packName(std::string_view kind);
    static std::string description(const std::vector<Pack>& packs);
    // One row per size the catalog has a model pack for.
    static std::vector<PickerRow> pickerRows(const content::ContentCatalog& catalog, std::string_view tierKey);
    // `done` of `total` as 0 to 1: 0 without a total, 1 at most.
    static double fraction(std::int64_t done, std::int64_t total);
    // The whole percent of `fraction`, rounded down, and "퍼센트".
    static std::string percentText(std::int64_t done, std::int64_t total);
    static std::string progressText(std::string_view title, bool checking);
    static std::string sizesText(std::int64_t done, std::int64_t total);
    // "이어서 받기 · " when part of the packs is already on disk, else "받기 · ", and the size left.
    static std::string buttonLabel(const std::vector<Pack>& packs, std::int64_t remainingBytes);
    static std::string footer(std::string_view host);
    // The download server's host name, from the catalog's address for pack files.
    static std::string serverHost(const content::ContentCatalog* catalog);
};

}  // namespace ovrane::app
