// The probe's runtime.template operation answers in the documented shapes.
#include "probe_answers.h"

namespace {

// Sends template requests to the probe and pairs each with its expected answer: a template read
// from a model folder, one given inline with its messages as JSON text, one that raises, and a
// folder without a template. In the first, the single tool renders as 1, and "<model>" appears
// although the request never sets add_generation_prompt.
TEST(ProbeRuntime, TemplateRequestsAndResults) {
    ovrane::testing::TempDir dir;
    dir.write("model/tokenizer_config.json",
              R"J({"chat_template": "{{ bos_token }}{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{{ tools|length }}{% if add_generation_prompt %}<model>{% endif %}{{ enable_thinking }}"})J");
    std::string folder = (dir.path() / "model").string();
    // The parent directory holds only the model subfolder, so no tokenizer_config.json lies
    // directly in it.
    std::string empty = dir.path().string();
    ovrane::probetest::expectAnswers({
        {R"J({"op":"runtime.template","folder":")J" + folder +
             R"J(","messages":[{"role":"user","content":"안녕"}],"tools":[{"type":"function"}],"extra":{"bos_token":"<bos>","enable_thinking":false}})J",
         R"J({"result":"<bos><user>안녕1<model>False"})J"},
        {R"J({"op":"runtime.template","template":"{{ messages|tojson }}","messages":"[{\"role\": \"user\", \"content\": \"x\"}]"})J",
         R"J({"result":"[{\"role\": \"user\", \"content\": \"x\"}]"})J"},
        {R"J({"op":"runtime.template","template":"{{ raise_exception('no') }}"})J", R"J({"error":"no"})J"},
        {R"J({"op":"runtime.template","folder":")J" + empty + R"J("})J",
         R"J({"error":"이 모델 폴더에는 대화 템플릿이 없어요: )J" + empty + R"J("})J"},
    });
}

}  // namespace
