// One answer of an on-device engine run to its end, with the load stages that
// open every run checked: the loading text appears only when the folder is
// loaded, never when the model is reused.
#pragma once

#include "ovrane/model/model_host.h"

#include "../../../engine/tests/event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ovrane::model::testing {

// The events after the load stages; empty when the run failed.
inline std::vector<std::string> eventsAfterLoad(const AnswerEngine& engine, std::string_view question, bool loads) {
    AnswerStream stream = engine.answer(question, {});
    const engine::testing::Collected got = engine::testing::collect(stream);
    EXPECT_EQ(got.error, "");
    const auto& ev = got.events;
    if (ev.size() < 2 || !got.error.empty()) return {};
    EXPECT_EQ(ev[0], "stage:load:모델을 준비하고 있어요");
    const bool loaded = ev[1] == "stage:load:" + std::string(ModelHost::loadingText);
    EXPECT_EQ(loaded, loads) << ev[1];
    return std::vector<std::string>(ev.begin() + (loaded ? 2 : 1), ev.end());
}

}  // namespace ovrane::model::testing
