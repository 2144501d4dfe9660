/*
 * Computes everything the download card shows from one Input, without keeping any state. face()
 * first asks block() which block applies, then fills only that block's fields through the small
 * text and number helpers; the rest stay at their defaults, so two faces can be compared as whole
 * values.
 */
#include "download/download_card.h"

#include "look/byte_count.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovrane::app {

namespace {

// Adds up the full sizes of the packs. The room left is tested before adding, so a sum that would
// overflow stops at the largest 64-bit value instead.
std::int64_t declaredBytes(const std::vector<DownloadCard::Pack>& packs) {
    std::int64_t sum = 0;
    for (const auto& pack : packs)
        sum = pack.bytes > std::numeric_limits<std::int64_t>::max() - sum ? std::numeric_limits<std::int64_t>::max()
                                                                          : sum + pack.bytes;
    return sum;
}

}  // namespace

DownloadCard::Block DownloadCard::block(const State& state, const std::vector<Pack>& packs) {
    using Kind = State::Kind;
    // A running download wins even when no pack is lacking. After that the packs decide: a
    // finished state with packs still lacking gives the offer again, and a failed one with none
    // lacking draws nothing.
    if (state.kind == Kind::running) return Block::progress;
    if (packs.empty()) return state.kind == Kind::finished ? Block::done : Block::none;
    return Block::offer;
}

std::string DownloadCard::packName(std::string_view kind) {
    if (kind == "model") return "답하는 모델";
    if (kind == "embedder") return "검색 모델(bge-m3)";
    // Any kind other than the two above gets this name, unknown ones included.
    return "공개 지식베이스";
}

std::string DownloadCard::description(const std::vector<Pack>& packs) {
    std::string text = "이 컴퓨터에 없는 것: ";
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (i > 0) text += ", ";
        text += packName(packs[i].kind);
    }
    return text + ". 한 번만 받으면 그다음부터는 인터넷 없이 답해요.";
}

std::vector<DownloadCard::PickerRow> DownloadCard::pickerRows(const content::ContentCatalog& catalog,
                                                              std::string_view tierKey) {
    std::vector<PickerRow> rows;
    for (std::string_view tier : tiers) {
        auto pack = catalog.modelPack(tier);
        // A size the catalog has no model pack for is left out, so there can be fewer rows than
        // sizes, or none.
        if (!pack) continue;
        std::string text = pack->title + " · " + byteCountText(pack->bytes) + " · " +
                           (pack->tier == "standard" ? "메모리 32 GB 이상" : "메모리 16~24 GB");
        // Marks the size that suits this computer, which need not be the one chosen in the picker.
        if (tier == tierKey) text += " (이 컴퓨터에 맞아요)";
        rows.push_back({std::string(tier), std::move(text)});
    }
    return rows;
}

double DownloadCard::fraction(std::int64_t done, std::int64_t total) {
    // Keeps a zero total out of the division and a negative count from giving a negative fraction.
    if (total < 1 || done <= 0) return 0;
    return std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
}

std::string DownloadCard::percentText(std::int64_t done, std::int64_t total) {
    // Whole numbers where they fit, so that 29 of 100 reads 29 and not the
    // 28 that 0.29 × 100 in floating point would give.
    std::int64_t percent = 0;
    if (total >= 1 && done > 0) {
        // Being complete is tested first, so 100 appears only when done reaches total: 999 of 1000
        // gives 99900 / 1000 = 99. Counts too large to multiply by 100 go through floating point,
        // where rounding could reach 100, hence the cap at 99.
        if (done >= total) percent = 100;
        else if (done <= std::numeric_limits<std::int64_t>::max() / 100) percent = done * 100 / total;
        else percent = std::min<std::int64_t>(99, static_cast<std::int64_t>(std::floor(fraction(done, total) * 100)));
    }
    return std::to_string(percent) + "퍼센트";
}

std::string DownloadCard::progressText(std::string_view title, bool checking) {
    return std::string(title) + (checking ? " · 원본과 같은지 확인하는 중" : " 받는 중");
}

std::string DownloadCard::sizesText(std::int64_t done, std::int64_t total) {
    return byteCountText(done) + " / " + byteCountText(total);
}

std::string DownloadCard::buttonLabel(const std::vector<Pack>& packs, std::int64_t remainingBytes) {
    // Less left than the packs' full size means that part is already on disk. With packs of 300
    // and 200 bytes, 350 left reads "이어서 받기", while 500 left reads "받기".
    return (remainingBytes < declaredBytes(packs) ? "이어서 받기 · " : "받기 · ") + byteCountText(remainingBytes);
}

std::string DownloadCard::footer(std::string_view host) {
    return "회사 다운로드 서버(" + std::string(host) +
           ")에서 받고, 파일마다 원본과 같은지(SHA-256) 확인해요. 질문이나 이 컴퓨터의 정보는 보내지 않아요.";
}

std::string DownloadCard::serverHost(const content::ContentCatalog* catalog) {
    // Without a catalog the host is empty, and the footer then shows empty parentheses.
    if (!catalog) return {};
    return QUrl(QString::fromStdString(catalog->base)).host().toStdString();
}

DownloadCard::Face DownloadCard::face(const Input& input) {
    Face face;
    face.block = block(input.state, input.packs);
    // Returns the default face, without title or footer, as nothing is drawn.
    if (face.block == Block::none) return face;
    face.title = input.style == Style::card;
    face.footer = footer(serverHost(input.catalog));
    const bool running = input.state.kind == State::Kind::running;
    if (face.block == Block::progress) {
        face.fraction = fraction(input.state.done, input.state.total);
        face.percentText = percentText(input.state.done, input.state.total);
        face.progressText = progressText(input.state.title, input.state.checking);
        face.sizesText = sizesText(input.state.done, input.state.total);
    }
    if (face.block == Block::offer) {
        const bool needsModel = std::any_of(input.packs.begin(), input.packs.end(),
                                            [](const Pack& p) { return p.kind == "model"; });
        // Choosing a size matters only while the model itself is lacking. The catalog test also
        // guards the dereference two lines below.
        face.picker = needsModel && input.catalog;
        face.pickerEnabled = !running;
        if (face.picker) face.pickerRows = pickerRows(*input.catalog, input.tierKey);
        face.description = description(input.packs);
        if (input.state.kind == State::Kind::failed) face.failure = input.state.message;
        face.buttonLabel = buttonLabel(input.packs, input.remainingBytes);
        // Without a catalog the offer still appears, but its button stays disabled.
        face.buttonEnabled = !input.packs.empty() && input.catalog;
    }
    return face;
}

}  // namespace ovrane::app
