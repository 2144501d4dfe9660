// What the user waits for: five Korean questions, one per domain, and the
// first one again, through the real answer pipeline (knowledge folder, plan,
// reference context, draft, fence and identifier repair, the checkers found on
// this machine, the repair round) on the light model's full-size generated
// folder (42 layers, random 4-bit weights). Every prompt is prefilled and
// every word decoded by the real decoder; only the choice of each next token
// is forced, so that the words are realistic answers of realistic length.
// Printed per stage (plan, draft, repair): prompt tokens, tokens reused from
// the state kept before, prefill and decode seconds and tokens written; per
// answer: seconds to the first visible word and to the verified answer.
// Beside each stage, llama.cpp prefilling the same number of prompt tokens
// from an empty cache and decoding the same number of tokens, when
// OVRANE_BENCH_LLAMA names its driver command (the yardstick's bench_llama
// with its GGUF and library folder, e.g. "bench_llama e4b.gguf LIBDIR"; the
// driver's context must hold the longest prompt); otherwise "-".
// Settings: OVRANE_BENCH_THREADS (one count, default 2); OVRANE_BENCH_GEMMA_LAYERS
// (fewer layers for a quick look; default all 42); OVRANE_BENCH_GEMMA_FOLDER
// (a folder that keeps the generated model folder between runs, shared with
// the decoder benchmark); OVRANE_BENCH_KNOWLEDGE (a knowledge folder, default
// the build's genuine test pack when built, else a small synthetic one).
// Measure pinned (taskset), and keep the printed uptime lines with the figures.
#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/infra_services.h"
#include "ovrane/kit/answer/prompts.h"
#include "ovrane/model/mlx_text_model.h"
#include "ovrane/model/model_host.h"
#include "ovrane/runtime/chat_session.h"
#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/gemma_sources.h"
#include "bench_support.h"
#include "folder_builder.h"
#include "gemma_folders.h"
#include "scratch_folder.h"
#include "tiny_folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ovrane;
namespace fixtures = runtime::fixtures;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Reads the first three fields of /proc/loadavg, the averages over 1, 5 and 15 minutes. Where the
// file can't be opened the figures are blank and the run goes on.
std::string uptime() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return "load average " + a + " " + b + " " + c;
}

// --- the answers ------------------------------------------------------------------------

struct Question {
    std::string text;
    std::string plan;   // the lookup plan's words
    std::string draft;  // the draft's words
    // Left empty where the draft has nothing to mend; main then scripts the draft's words again
    // for that stage.
    std::string repair; // the repair's words, if the checkers ask for one
};

std::string paragraph(const std::string& topic) {
    return topic + "을(를) 적용할 때는 먼저 현재 계정과 리전의 설정을 확인하고, 변경 사항이 기존 리소스에 어떤 영향을 주는지 "
                   "검토하는 것이 좋습니다. 운영 환경에서는 태그와 이름 규칙을 팀 전체가 같은 방식으로 쓰도록 맞추고, "
                   "권한은 필요한 만큼만 주는 최소 권한 원칙을 지키세요. 적용한 뒤에는 로그와 지표로 동작을 확인합니다.\n\n";
}

// Serves two purposes: main runs these as the scripted answers, and modelFolder trains the
// tokenizer on them. Changing a text therefore changes the token counts, but a kept model folder
// goes on using the tokenizer trained on the old words.
std::vector<Question> questions() {
    std::vector<Question> q;
    q.push_back({"Terraform으로 버전 관리와 서버 측 암호화를 켠 S3 버킷을 만드는 방법을 알려 주세요",
                 R"(["aws_s3_bucket", "aws_s3_bucket_versioning", "aws_s3_bucket_server_side_encryption_configuration"])",
                 "S3 버킷에 버전 관리와 서버 측 암호화를 켜는 Terraform 설정이에요.\n\n" + paragraph("버킷 설정") +
                     "```hcl\nresource \"aws_s3_bucket\" \"logs\" {\n  bucket = \"my-team-logs-2024\"\n\n  tags = {\n"
                     "    Team        = \"platform\"\n    Environment = \"prod\"\n  }\n}\n\n"
                     "resource \"aws_s3_bucket_versioning\" \"logs\" {\n  bucket = aws_s3_bucket.logs.id\n"
                     "  versioning_configuration {\n    status = \"Enabled\"\n  }\n}\n\n"
                     "resource \"aws_s3_bucket_server_side_encryption_configuration\" \"logs\" {\n"
                     "  bucket = aws_s3_bucket.logs.id\n  rule {\n    apply_server_side_encryption_by_default {\n"
                     "      sse_algorithm = \"aws:kms\"\n    }\n    bucket_key_enabled = true\n    no_such_argument = true\n"
                     "  }\n}\n```\n\n" +
                     paragraph("암호화") +
                     "- `aws_s3_bucket_versioning`은 버킷과 따로 선언합니다.\n- KMS 키를 직접 지정하려면 "
                     "`kms_master_key_id`를 넣으세요.\n- `terraform plan`으로 변경 사항을 먼저 확인하세요.\n",
                 ""});
    // The first draft carries an argument the provider doesn't have, to give the checkers
    // something to report. The repair is the same draft with that one line taken out.
    q.back().repair = q.back().draft;
    // 28 is the length of the searched line: 4 spaces, 16 letters and underscores, 7 for " = true"
    // and 1 for the newline. It has to change with the text. If the line is no longer in the
    // draft, find gives npos and replace throws std::out_of_range.
    q.back().repair.replace(q.back().repair.find("    no_such_argument = true\n"), 28, "");
    q.push_back({"쿠버네티스에서 nginx 디플로이먼트를 레플리카 3개로 만들고 서비스로 노출하려면 어떻게 하나요?",
                 R"(["Deployment", "Service", "spec.replicas"])",
                 "nginx 디플로이먼트와 서비스 매니페스트예요.\n\n" + paragraph("매니페스트") +
                     "```yaml\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: nginx\n  labels:\n    app: nginx\n"
                     "spec:\n  replicas: 3\n  selector:\n    matchLabels:\n      app: nginx\n  template:\n    metadata:\n"
                     "      labels:\n        app: nginx\n    spec:\n      containers:\n        - name: nginx\n"
                     "          image: nginx:1.27\n          ports:\n            - containerPort: 80\n"
                     "          resources:\n            requests:\n              cpu: 100m\n              memory: 128Mi\n"
                     "---\napiVersion: v1\nkind: Service\nmetadata:\n  name: nginx\nspec:\n  selector:\n    app: nginx\n"
                     "  ports:\n    - port: 80\n      targetPort: 80\n  type: ClusterIP\n```\n\n"
                     "적용은 이렇게 해요.\n\n```bash\nkubectl apply -f nginx.yaml\nkubectl get pods -l app=nginx\n```\n\n" +
                     paragraph("배포") + "- `replicas`를 바꾸면 파드 수가 조정됩니다.\n",
                 ""});
    q.push_back({"AWS CLI로 S3 버킷을 만들고 파일을 올린 다음 목록을 확인하는 명령을 알려 주세요",
                 R"(["aws s3 mb", "aws s3 cp", "aws s3 ls"])",
                 "AWS CLI로 버킷을 만들고 파일을 올리는 순서예요.\n\n" + paragraph("CLI 사용") +
                     "```bash\naws s3 mb s3://my-team-reports-2024 --region ap-northeast-2\n"
                     "aws s3 cp ./report.csv s3://my-team-reports-2024/2024/report.csv\n"
                     "aws s3 ls s3://my-team-reports-2024/2024/ --human-readable --summarize\n```\n\n" +
                     paragraph("업로드") +
                     "- `--region`을 빼면 설정 파일의 기본 리전을 씁니다.\n- 폴더째 올리려면 `aws s3 sync`를 쓰세요.\n",
                 ""});
    q.push_back({"GitHub Actions로 푸시할 때마다 도커 이미지를 빌드하는 워크플로를 만들어 주세요",
                 R"(["actions/checkout", "docker/build-push-action", "docker build"])",
                 "푸시마다 이미지를 빌드하는 워크플로예요. `.github/workflows/docker.yml`에 두세요.\n\n"
                 "```yaml\nname: docker\non:\n  push:\n    branches: [main]\njobs:\n  build:\n    runs-on: ubuntu-latest\n"
                 "    steps:\n      - uses: actions/checkout@v4\n      - name: Build\n"
                 "        run: docker build -t my-app:${{ github.sha }} .\n```\n\n" +
                     paragraph("워크플로") + "이미지를 만드는 Dockerfile 예시예요.\n\n"
                     "```dockerfile\nFROM python:3.12-slim\nWORKDIR /app\nCOPY requirements.txt .\n"
                     "RUN pip install --no-cache-dir -r requirements.txt\nCOPY . .\nCMD [\"python\", \"app.py\"]\n```\n\n" +
                     paragraph("이미지 빌드"),
                 ""});
    q.push_back({"Terraform으로 VPC와 퍼블릭 서브넷 두 개를 만드는 코드를 보여 주세요",
                 R"(["aws_vpc", "aws_subnet", "aws_internet_gateway"])",
                 "VPC와 퍼블릭 서브넷 두 개를 만드는 코드예요.\n\n" + paragraph("네트워크") +
                     "```hcl\nresource \"aws_vpc\" \"main\" {\n  cidr_block           = \"10.0.0.0/16\"\n"
                     "  enable_dns_hostnames = true\n}\n\nresource \"aws_subnet\" \"public\" {\n  count                   = 2\n"
                     "  vpc_id                  = aws_vpc.main.id\n  cidr_block              = cidrsubnet(aws_vpc.main.cidr_block, 8, count.index)\n"
                     "  map_public_ip_on_launch = true\n}\n\nresource \"aws_internet_gateway\" \"main\" {\n"
                     "  vpc_id = aws_vpc.main.id\n}\n```\n\n" +
                     paragraph("서브넷") + "- 라우팅 테이블을 더해 인터넷 게이트웨이로 나가게 하세요.\n",
                 ""});
    // Asked again so that the reused column can show what state was kept from earlier answers.
    // push_back may take an element of its own vector, even when it has to reallocate.
    q.push_back(q.front());  // the first question again
    return q;
}

// --- the forced model -------------------------------------------------------------------

struct Stage {
    std::string name;
    // prompt counts the whole prompt, including the reused tokens, so prompt minus reused is what
    // was really prefilled. written includes the closing stop token.
    size_t prompt = 0, reused = 0, written = 0;
    double prefill = 0, decode = 0;
};

// The replies of the answer being run, in the order the pipeline asks for
// them, and the stages measured.
struct Script {
    // Guards the three members below, which main resets and reads while ForcedSource::forward uses
    // them from whichever thread runs the decoder.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> replies;  // stage name, words
    // Index of the reply for the next new prompt. Replies go out strictly by order, so a pipeline
    // that skipped the plan would receive the plan's words as its draft.
    size_t next = 0;
    std::vector<Stage> stages;
};

// The decoder's own source, each next token forced to the script's words.
class ForcedSource : public runtime::LogitsSource {
public:
    ForcedSource(std::unique_ptr<runtime::LogitsSource> real, const runtime::Tokenizer& tokenizer, int32_t stop,
                 Script& script)
        : real_(std::move(real)), tokenizer_(tokenizer), stop_(stop), script_(script) {}

    // These three pass straight through, so the caller decides what to reuse from the decoder's
    // true cache and its truncations really take effect.
    size_t vocabSize() const override { return real_->vocabSize(); }
    const std::vector<int32_t>& cached() const override { return real_->cached(); }
    void truncate(size_t keep) override { real_->truncate(keep); }

    // Runs the real decoder for its cost, then throws its logits away and returns ones that select
    // the next scripted token. A call that doesn't continue the previous one opens a new stage and
    // takes the next reply; its time is the prefill. Calls that do continue add to the stage's
    // decode time.
    std::vector<float> forward(std::span<const int32_t> tokens) override {
        const size_t before = real_->cached().size();
        // A decode step feeds back exactly the token chosen last, on a cache nobody has touched
        // since. A prompt has to arrive in a single call, because a second piece would fail this
        // test and be counted as another stage.
        const bool continuing = tokens.size() == 1 && before == lastSize_ && tokens[0] == lastChoice_;
        const auto start = Clock::now();
        std::vector<float> logits = real_->forward(tokens);
        // Taken before the lock and before the reply is tokenized, so neither counts towards the
        // decoder's time.
        const double took = seconds(start, Clock::now());
        std::lock_guard lock(script_.mutex);
        if (!continuing) {
            Stage s;
            if (script_.next < script_.replies.size()) {
                s.name = script_.replies[script_.next].first;
                ids_ = tokenizer_.encode(script_.replies[script_.next].second, false);
                ++script_.next;
            } else {
                // More prompts than scripted replies: with no ids, the first choice is already the
                // stop token, so the unexpected stage ends at once but still shows up in the
                // table.
                s.name = "extra";
                ids_.clear();
            }
            // With 120 tokens cached and 380 passed in, the prompt is 500 and 120 of it are
            // reused.
            s.prompt = before + tokens.size();
            s.reused = before;
            s.prefill = took;
            script_.stages.push_back(s);
            stage_ = script_.stages.size() - 1;
            written_ = 0;
        } else {
            script_.stages[stage_].decode += took;
        }
        // The prefill call already picks the first word. For a reply of 3 ids, it picks the first,
        // and three decode calls pick the second, the third and the stop token, so written ends at
        // 4 while decode covers 3 passes.
        const int32_t choice = written_ < ids_.size() ? ids_[written_] : stop_;
        ++written_;
        script_.stages[stage_].written = written_;
        // This forces the word only on a caller that takes the highest logit. Any other pick would
        // come back as a token that differs from lastChoice_ and open a new stage. The choice is
        // used as an index, so the tokenizer's ids must stay below the decoder's vocabulary size.
        std::fill(logits.begin(), logits.end(), 0.0f);
        logits[size_t(choice)] = 1.0f;
        lastSize_ = real_->cached().size();
        lastChoice_ = choice;
        return logits;
    }

private:
    std::unique_ptr<runtime::LogitsSource> real_;
    // Held by reference, like the script, so both must outlive the calls to forward.
    const runtime::Tokenizer& tokenizer_;
    int32_t stop_;
    Script& script_;
    std::vector<int32_t> ids_;
    // The largest size_t can't equal a real cache size, so the very first call is always taken as
    // a new prompt.
    size_t written_ = 0, stage_ = 0, lastSize_ = size_t(-1);
    int32_t lastChoice_ = -1;
};

// --- the folders ------------------------------------------------------------------------

// The light model's weights at full size, and a tokenizer trained on the
// pipeline's own texts (the prompts, the answers) with the Gemma template.
fs::path modelFolder(const fs::path& scratch, int64_t layers) {
    // The layer count is part of the name, so a kept folder can hold quick-look models and the
    // full one side by side.
    const std::string name = "light-" + std::to_string(layers);
    fs::path path = scratch / name;
    if (const char* kept = std::getenv("OVRANE_BENCH_GEMMA_FOLDER"); kept && *kept) path = fs::path(kept) / name;
    if (!fs::exists(path / "config.json")) {
        fixtures::GemmaFolderOptions o;
        o.shape = fixtures::realLight(layers);
        o.groupSize = 64;
        // The weights come without a tokenizer because the next block writes its own, trained on
        // this benchmark's texts.
        o.tokenizer = false;
        std::printf("writing the light model's folder to %s\n", path.c_str());
        std::fflush(stdout);
        fixtures::writeGemmaFolder(path, o);
    }
    // An empty marker file tells this benchmark's tokenizer from one that another user of the kept
    // folder may have put there. Delete it after changing the questions or the system prompt, or
    // the old tokenizer stays in use.
    if (!fs::exists(path / "whole-answer-tokenizer")) {
        std::string corpus = std::string(Prompts::system) + fixtures::mixedText(60000, 5);
        // The repairs are left out since the only one that isn't empty is a draft with a line
        // removed, which adds no new words.
        for (const Question& q : questions()) corpus += q.text + q.plan + q.draft;
        fixtures::writeFile(path / "tokenizer.json",
                            fixtures::tokenizerJSON(fixtures::TokenizerKind::sentencePieceBPE, corpus, 6000));
        nlohmann::ordered_json config = {{"add_bos_token", true},
                                         {"bos_token", "<bos>"},
                                         {"eos_token", "<eos>"},
                                         {"chat_template", fixtures::gemmaTemplate}};
        fixtures::writeFile(path / "tokenizer_config.json", config.dump(2));
        // Written last, so a run broken off before this point trains the tokenizer again next
        // time.
        fixtures::writeFile(path / "whole-answer-tokenizer", "");
    }
    return path;
}

// A folder given by the environment is returned without a check, while the built pack counts only
// if its infra.sqlite exists. The synthetic folder lives in the scratch folder and is built anew
// for each run that needs it.
fs::path knowledgeFolder(const fs::path& scratch) {
    if (const char* given = std::getenv("OVRANE_BENCH_KNOWLEDGE"); given && *given) return given;
    const fs::path pack = fs::path(OVRANE_BINARY_DIR) / "knowledge/aws-pack";
    if (fs::exists(pack / "infra.sqlite")) return pack;
    const fs::path synthetic = scratch / "kb";
    knowledge::fixtures::buildSynthetic(synthetic, 20000, 64);
    return synthetic;
}

// --- llama.cpp ----------------------------------------------------------------------------

struct LlamaTimes {
    double prefill = 0, decode = 0;
};

// Turns the driver's rates into seconds for the same token counts: 1200 prompt tokens at 300 a
// second become 4 s. Without a driver, with an empty prompt, or when the command fails or prints
// no usable rate, the result is empty and the table shows "-".
std::optional<LlamaTimes> llama(int threads, size_t prompt, size_t written) {
    const char* driver = std::getenv("OVRANE_BENCH_LLAMA");
    if (!driver || !*driver || prompt == 0) return std::nullopt;
    const auto r = bench::shell(std::string(driver) + " " + std::to_string(threads) + " " + std::to_string(prompt) + " " +
                                std::to_string(std::max<size_t>(written, 1)) + " 1 2>/dev/null");
    const size_t p = r.out.find("prefill_tok_s "), d = r.out.find("decode_tok_s ");
    if (!r.ok || p == std::string::npos || d == std::string::npos) return std::nullopt;
    // 14 and 13 are the lengths of the two labels with their trailing space, so atof starts at the
    // number itself.
    const double prefillRate = std::atof(r.out.c_str() + p + 14), decodeRate = std::atof(r.out.c_str() + d + 13);
    // atof gives 0 for text that isn't a number, so this catches unreadable output as well as a
    // division by zero.
    if (prefillRate <= 0 || decodeRate <= 0) return std::nullopt;
    return LlamaTimes{double(prompt) / prefillRate, double(written) / decodeRate};
}

std::string figure(std::optional<double> v) {
    if (!v) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", *v);
    return buffer;
}

}  // namespace

int main() {
    const int threads = int(bench::countSetting("OVRANE_BENCH_THREADS", 2, 256));
    bench::ScratchFolder scratch;
    const int64_t layers = bench::countSetting("OVRANE_BENCH_GEMMA_LAYERS", 42, 42);
    const fs::path folder = modelFolder(scratch.path(), layers);
    const fs::path kb = knowledgeFolder(scratch.path());
    std::printf("whole answers, light model at full widths with %lld of 42 layers, %d threads, knowledge %s; %s\n",
                (long long)layers, threads, kb.c_str(), uptime().c_str());

    auto gemma = runtime::GemmaModel::load(folder, {.threads = threads});
    // Each source made by the factory below keeps a reference to it. Declared before the language
    // model, it is destroyed after it.
    Script script;
    std::shared_ptr<const runtime::LanguageModel> language;
    const auto realSources = runtime::gemmaSourceFactory(gemma);
    runtime::Tokenizer tokenizer = runtime::Tokenizer::fromFolder(folder);
    // The optional is dereferenced unchecked, so the tokenizer has to contain <eos>, the same
    // token that tokenizer_config.json names as the end.
    const int32_t stop = *tokenizer.tokenToId("<eos>");
    // Each call wraps a fresh decoder source, and all of them share the one script and so one list
    // of stages.
    language = runtime::LanguageModel::load(folder, [&script, &tokenizer, realSources, stop] {
        return std::make_unique<ForcedSource>(realSources(), tokenizer, stop, script);
    });
    model::ModelHost host(nullptr, nullptr);
    auto textModel = std::make_shared<model::MLXTextModel>(language, host);

    engine::InfraAnswerEngine pipeline(
        kb.string(), nullptr, std::string(Prompts::system),
        [textModel](const engine::InfraAnswerEngine::Progress&, std::stop_token) { return textModel; },
        engine::InfraServices::standard());

    std::printf("%-3s %-7s %7s %7s %6s %9s %9s %11s %11s %9s %9s\n", "q", "stage", "prompt", "reused", "words",
                "prefill_s", "decode_s", "llama_pre_s", "llama_dec_s", "first_s", "verified_s");
    double firstSum = 0, verifiedSum = 0;
    const std::vector<Question> all = questions();
    for (size_t i = 0; i < all.size(); ++i) {
        const Question& q = all[i];
        {
            // The script is reset before the answer is requested, because the first forward call
            // may follow immediately. A repair reply the pipeline never asks for simply stays
            // unused and adds no row.
            std::lock_guard lock(script.mutex);
            script.replies = {{"plan", q.plan}, {"draft", q.draft}, {"repair", q.repair.empty() ? q.draft : q.repair}};
            script.next = 0;
            script.stages.clear();
        }
        const auto start = Clock::now();
        std::optional<double> first, verified;
        std::string ending;
        AnswerStream stream = pipeline.answer(q.text, {});
        try {
            while (auto e = stream.next()) {
                if (e->kind() == AnswerEvent::Kind::token && !first) first = seconds(start, Clock::now());
                if (e->kind() == AnswerEvent::Kind::verified) verified = seconds(start, Clock::now());
                // An answer that finishes without a verified event counts as verified when it is
                // done.
                if (e->kind() == AnswerEvent::Kind::done && !verified) verified = seconds(start, Clock::now());
            }
        } catch (const std::exception& e) {
            // The error is kept until the rows are printed, so the stages measured before it still
            // appear.
            ending = e.what();
        }
        std::vector<Stage> stages;
        {
            // Copied so that the slow reference runs below don't hold the lock.
            std::lock_guard lock(script.mutex);
            stages = script.stages;
        }
        for (size_t s = 0; s < stages.size(); ++s) {
            const Stage& st = stages[s];
            // The reference gets the full prompt, reused tokens included, as it starts from an
            // empty cache. For 500 tokens with 120 reused, it prefills 500 where ours prefilled
            // 380.
            const auto ref = llama(threads, st.prompt, st.written);
            std::printf("%-3zu %-7s %7zu %7zu %6zu %9.2f %9.2f %11s %11s %9s %9s\n", i + 1, st.name.c_str(), st.prompt,
                        st.reused, st.written, st.prefill, st.decode,
                        figure(ref ? std::optional(ref->prefill) : std::nullopt).c_str(),
                        figure(ref ? std::optional(ref->decode) : std::nullopt).c_str(),
                        s + 1 == stages.size() ? figure(first).c_str() : "",
                        s + 1 == stages.size() ? figure(verified).c_str() : "");
        }
        if (!ending.empty()) std::printf("    the answer ended with an error: %s\n", ending.c_str());
        // An answer that never reached the event adds 0, so the totals of two runs compare fairly
        // only if all answers finished in both.
        firstSum += first.value_or(0);
        verifiedSum += verified.value_or(0);
        std::fflush(stdout);
    }
    std::printf("all answers: first visible word %.1f s, verified answer %.1f s in total; %s\n", firstSum, verifiedSum,
                uptime().c_str());
    return 0;
}
