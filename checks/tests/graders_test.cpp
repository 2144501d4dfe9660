// What the checkers make of their tools' output, over recorded results: the
// tools themselves run only in the real-tools tests.
#include "ovrane/checks/graders.h"

#include "ovrane/checks/aws_cli.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/py_text.h"
#include "test_support.h"
#include "checks_printers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace ovrane::checks {
namespace {

namespace fs = std::filesystem;
using Request = sys::ChildProcess::Request;
using verify::CodeAnswer;

// Stands in for the process runner: a call starts nothing, it only notes the request, snapshots
// the working folder and hands back a canned result. The two vectors are mutable because run is
// const, and both grow by one entry per call, so files[i] describes the folder that seen[i] ran
// in.
struct Scripted final : sys::CommandRunner {
    // Chooses the result from the request. Lambdas set here often capture test locals by
    // reference, so those locals must outlive the last check made through this runner.
    std::function<sys::ChildProcess::Result(const Request&)> reply;
    mutable std::vector<Request> seen;
    // Files each run found in its working folder, relative to it.
    mutable std::vector<std::map<std::string, std::string>> files;
    // The request is recorded before the reply is asked for, and the folder is read during the
    // call, so a test can inspect a run's input files even after the Graders has deleted its
    // scratch folder.
    sys::ChildProcess::Result run(const Request& r) const override {
        seen.push_back(r);
        std::map<std::string, std::string> here;
        std::error_code ec;
        // A request without a working folder skips the walk and still gets an empty map, which
        // keeps the two vectors aligned. The walk uses an error code, so an unreadable folder ends
        // it early instead of throwing. Directories are not recorded, just regular files.
        if (!r.cwd.empty())
            for (auto it = fs::recursive_directory_iterator(r.cwd, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file()) here[fs::relative(it->path(), r.cwd).string()] = testing::readFile(it->path());
        files.push_back(here);
        // Calling an empty std::function would throw, so a test that cares only about the request
        // may leave reply unset and gets status 0 with no output.
        return reply ? reply(r) : exited(0);
    }
    // Builds the result of a process that ended by itself. Time-outs, signals and cancellations
    // are made by hand in the tests, because they need another value of ending.
    static sys::ChildProcess::Result exited(int status, std::string out = "", std::string err = "") {
        sys::ChildProcess::Result r;
        r.ending = sys::ChildProcess::Ending::exited;
        r.status = status;
        r.out = std::move(out);
        r.err = std::move(err);
        return r;
    }
};

// Fails the run when a test created /nonexistent, the folder whose absence
// makes the docker checks' daemon socket a dead one (as root nothing else
// stops a test from creating it).
class NothingOutsideTheTestFolders : public ::testing::Environment {
public:
    // Remembers whether the folder was there before the first test, so that a machine which
    // already has it is not blamed on the tests.
    void SetUp() override { existed_ = fs::exists("/nonexistent"); }
    void TearDown() override {
        // With the folder present from the start, its presence at the end proves nothing, so the
        // check is skipped.
        if (!existed_) {
            EXPECT_FALSE(fs::exists("/nonexistent")) << "a test created /nonexistent";
        }
    }

private:
    bool existed_ = false;
};
// Registration happens during static initialization, before the tests are run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may delete it. The variable exists
// just to have an initializer and is never read.
[[maybe_unused]] ::testing::Environment* const nothingOutside =
    ::testing::AddGlobalTestEnvironment(new NothingOutsideTheTestFolders);

// Made before any test sets TMPDIR to a folder it then expects empty.
const testing::TempDir cacheRoot;

// A setup in which each checker counts as installed under a made-up path. That is enough for
// Scripted, which never opens them; tests that really start processes replace the paths they use.
// crdSchemas and dockerPlugins are left as ToolSetup makes them, and tests that need them set
// them.
ToolSetup tools() {
    ToolSetup s;
    s.terraform = "/t/terraform";
    s.kubeconform = "/t/kubeconform";
    s.aws = "/t/aws";
    s.actionlint = "/t/actionlint";
    s.hadolint = "/t/hadolint";
    s.docker = "/t/docker";
    s.gh = "/t/gh";
    s.helm = "/t/helm";
    s.pluginDir = "/plugins";
    // Tests write only inside their own folders: /nonexistent must stay absent
    // (the docker checks rely on it for their dead daemon socket).
    s.kubeconformCache = (cacheRoot.path() / "kubeconform-cache").string();
    // Reappears in the kubeconform command line after -kubernetes-version, so the argument test
    // depends on this exact text.
    s.k8sVersion = "1.31.2";
    // Expected back as PATH in the environments of the AWS CLI and docker runs, in place of the
    // PATH of the test process.
    s.toolPath = "/t:/usr/bin";
    return s;
}

// Wraps one code block in Korean prose, as a written answer would. The body must end with a
// newline, or the closing fence would land on the last code line. Joining several results with +
// gives one answer with several blocks.
std::string answerWith(const std::string& lang, const std::string& body) {
    return "다음 코드를 쓰세요.\n\n```" + lang + "\n" + body + "```\n\n설명은 위와 같습니다.\n";
}

// Declares no required_providers, so the Terraform check is expected to add a versions.tf beside
// it.
const std::string hcl = "resource \"aws_s3_bucket\" \"b\" {\n  bucket = \"logs\"\n}\n";
// A plain Kubernetes object without top-level jobs or services, the keys that the missing-block
// messages name for a workflow and a Compose file.
const std::string manifest = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: c\n";

// Follows one Graders through its life: no folder before the first check, one numbered subfolder
// per check that runs, a remembered result on the second request, and removal by cleanUp or by the
// destructor.
TEST(Graders, ResultsAreComputedOnceInNumberedFoldersAndCleanedUp) {
    Scripted runner;
    // Tells the runs apart by program, then by subcommand. What is left is terraform init, for
    // which status 0 is enough and the text does not matter.
    runner.reply = [](const Request& r) {
        if (r.argv[0] == "/t/kubeconform")
            return Scripted::exited(0, R"({"resources":[{"status":"statusValid"}],"summary":{"valid":1}})");
        if (r.argv[1] == "validate") return Scripted::exited(0, R"({"valid":true,"diagnostics":[]})");
        return Scripted::exited(0, "ok");
    };
    testing::TempDir tmp;
    // Sends the scratch folder into tmp, so that an empty tmp proves nothing was created or left
    // behind. The cache folder used by tools() was made earlier elsewhere and does not disturb
    // this.
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    std::string work;
    {
        Graders g(CodeAnswer(answerWith("hcl", hcl) + answerWith("yaml", manifest)), tools(), runner);
        // Constructing the object parses the answer but makes no folder; that waits until a tool
        // is about to run.
        EXPECT_FALSE(g.work());
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        // The order of these calls fixes the folder numbers checked below: kubeconform comes first
        // and gets k8s-1, terraform comes second and gets tf-2.
        EXPECT_EQ(g.kubeconform(), (ToolOutcome{true, "", std::nullopt}));
        EXPECT_EQ(g.tfValidate(), (ToolOutcome{true, "", std::nullopt}));
        // Repeated on purpose. If the result were not kept, init and validate would run again and
        // the count below would be 5 instead of 3.
        EXPECT_EQ(g.tfValidate(), (ToolOutcome{true, "", std::nullopt}));
        EXPECT_EQ(runner.seen.size(), 3u);  // kubeconform, init, validate
        ASSERT_TRUE(g.work());
        // Copied into a string of the outer scope, because the path is still needed after cleanUp
        // has removed the folder.
        work = *g.work();
        EXPECT_EQ(fs::path(work).parent_path(), tmp.path());
        // Full access for the owner and none for group or others, which is mode 0700.
        EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::exists(work + "/k8s-1/manifest.yaml"));
        // seen[0] is kubeconform, so seen[1] is terraform init. The number in tf-2 counts checks
        // across tools, not terraform runs.
        EXPECT_EQ(runner.seen[1].cwd, work + "/tf-2");
        g.cleanUp();
        EXPECT_FALSE(fs::exists(work));
        g.cleanUp();  // again: nothing to do, nothing reported
    }
    {
        // An object that is never asked for a result must leave the temporary folder empty.
        Graders unused(CodeAnswer(answerWith("hcl", hcl)), tools(), runner);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    {
        Graders dropped(CodeAnswer(answerWith("hcl", hcl)), tools(), runner);
        // Creates the scratch folder and never calls cleanUp, which leaves the removal to the
        // destructor.
        dropped.tfValidate();
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the scratch folder goes with its owner";
}

// Keeps two reasons for a missing result apart. Code absent from the answer is the answer's
// failure and goes in the message; a tool absent from the machine goes in unavailable with an
// empty message. Neither may start a process or create a folder.
TEST(Graders, MissingCodeAndMissingTools) {
    Scripted runner;
    // Default-constructed, so no tool path is set and each tool reads as not installed.
    ToolSetup none;
    const CodeAnswer prose("코드 없이 설명만 있는 답입니다.\n");
    // All tools are present here, so the missing code block is the one possible reason for the
    // outcomes below.
    Graders empty(prose, tools(), runner);
    EXPECT_EQ(empty.tfValidate(), (ToolOutcome{false, "no HCL code block", std::nullopt}));
    EXPECT_EQ(empty.kubeconform(), (ToolOutcome{false, "no YAML code block", std::nullopt}));
    EXPECT_EQ(empty.actionlint(),
              (ToolOutcome{false, "no GitHub Actions workflow YAML block (top-level jobs:)", std::nullopt}));
    EXPECT_EQ(empty.composeConfig(), (ToolOutcome{false, "no Compose YAML block (top-level services:)", std::nullopt}));
    EXPECT_EQ(empty.hadolint(), (ToolOutcome{false, "no Dockerfile code block", std::nullopt}));
    // With no commands to check, the AWS result is an empty list rather than a failed entry.
    EXPECT_TRUE(empty.awsChecked().empty());
    // A block of nothing but white space counts as no block. Terraform is missing from this setup
    // too, and the expected message shows that the code is looked for before the tool.
    Graders blank(CodeAnswer(answerWith("hcl", "  \n\n \n")), none, runner);
    EXPECT_EQ(blank.tfValidate(), (ToolOutcome{false, "no HCL code block", std::nullopt}));

    // Holds one block for each checker, so that the missing tool is the one thing that can stop a
    // check.
    const std::string everything = answerWith("hcl", hcl) + answerWith("yaml", manifest) +
                                   answerWith("bash", "aws s3 ls\n") +
                                   answerWith("yaml", "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n      - run: ls\n") +
                                   answerWith("yaml", "services:\n  web:\n    image: nginx\n") +
                                   answerWith("dockerfile", "FROM alpine\n");
    Graders g(CodeAnswer(everything), none, runner);
    EXPECT_EQ(g.tfValidate(), (ToolOutcome{false, "", "terraform이 설치돼 있지 않아요"}));
    EXPECT_EQ(g.kubeconform(), (ToolOutcome{false, "", "kubeconform이 설치돼 있지 않아요"}));
    // The command is still listed when the CLI is missing, with the reason attached to its own
    // outcome. The size is asserted because the next line indexes the list.
    ASSERT_EQ(g.awsChecked().size(), 1u);
    EXPECT_EQ(g.awsChecked()[0].outcome, (ToolOutcome{false, "", "AWS CLI가 설치돼 있지 않아요"}));
    EXPECT_EQ(g.actionlint(), (ToolOutcome{false, "", "actionlint가 설치돼 있지 않아요"}));
    EXPECT_EQ(g.composeConfig(), (ToolOutcome{false, "", "Docker CLI가 설치돼 있지 않아요"}));
    EXPECT_EQ(g.hadolint(), (ToolOutcome{false, "", "hadolint가 설치돼 있지 않아요"}));
    // A missing tool is noticed before anything is started or written, hence no recorded run and
    // no scratch folder.
    EXPECT_TRUE(runner.seen.empty());
    EXPECT_FALSE(g.work()) << "no tool, no folder";
}

// Maps the output of terraform init and validate to an outcome. The report's valid member and
// diagnostics decide about the code, while a missing provider, a module that was not fetched, a
// panic or a plugin that will not start means that no verdict on the code is possible.
TEST(Graders, TerraformOutcomes) {
    const std::string initOk = "Terraform has been successfully initialized!\n";
    // One scripted pair of runs and the outcome it must give. Rows in which init fails leave
    // validate empty. For a plugin that fails to start, a second diagnostic about the code turns
    // the result back into a verdict, so unavailable is expected only when the plugin failure
    // stands alone.
    struct Case {
        const char* name;
        sys::ChildProcess::Result init, validate;
        ToolOutcome expected;
    } cases[] = {
        {"valid", Scripted::exited(0, initOk), Scripted::exited(0, R"({"valid":true,"diagnostics":[]})"),
         {true, "", std::nullopt}},
        {"a warning on standard error does not spoil the report",
         Scripted::exited(0, initOk),
         Scripted::exited(0, R"({"valid": true, "diagnostics": [{"severity": "warning", "summary": "Deprecated", "detail": "Use x."}]})",
                          "There are some problems with the CLI configuration:\n{ not json }\n"),
         {true, "warning: Deprecated Use x.", std::nullopt}},
        {"text before the report on standard output", Scripted::exited(0, initOk),
         Scripted::exited(1, "Warning: something\n{\"valid\":false,\"diagnostics\":[{\"severity\":\"error\",\"summary\":\"S\",\"detail\":\"D\"},{\"severity\":\"error\",\"summary\":\"T\"}]}"),
         {false, "error: S D; error: T", std::nullopt}},
        {"missing members read None", Scripted::exited(0, initOk),
         Scripted::exited(1, R"({"valid":"yes","diagnostics":[{"detail":null}]})"), {false, "None: None None", std::nullopt}},
        {"no report", Scripted::exited(0, initOk), Scripted::exited(1, "panic: crash"), {false, "panic: crash", std::nullopt}},
        {"provider missing, message broken across lines",
         Scripted::exited(1, "Error: Failed to query available provider packages\n\nCould not retrieve the list of available versions for provider hashicorp/aws:\nprovider registry.terraform.io/hashicorp/aws was not found in any of the\nsearch locations\n"),
         {}, {false, "", "이 컴퓨터에 Terraform 공급자가 없어요(hashicorp/aws)"}},
        {"plugin folder missing",
         Scripted::exited(1, "Could not retrieve the list of available versions for provider hashicorp/aws:\ncannot search /nowhere: lstat /nowhere: no such file or directory\n"),
         {}, {false, "", "이 컴퓨터에 Terraform 공급자가 없어요(hashicorp/aws)"}},
        {"no version the constraint accepts, none in the plugin folder",
         Scripted::exited(1, "Could not retrieve the list of available versions for provider hashicorp/aws:\nno available releases match the given constraints ~> 6.0\n"),
         {}, {false, "", "이 컴퓨터에 Terraform 공급자가 없어요(hashicorp/aws)"}},
        {"a panic of terraform itself", Scripted::exited(0, initOk),
         Scripted::exited(2, "", "panic: runtime error: invalid memory address or nil pointer dereference\n"
                                 "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x1d2c4a5]\n\n"
                                 "goroutine 1 [running]:\ngithub.com/hashicorp/terraform/internal/command.(*ValidateCommand).Run()\n"),
         {false, "", "terraform 검사 도구가 비정상 종료됐어요(panic)"}},
        {"a provider plugin that does not start",
         Scripted::exited(0, initOk),
         Scripted::exited(1, R"({"valid":false,"error_count":1,"diagnostics":[{"severity":"error","summary":"Failed to load plugin schemas","detail":"Error while loading schemas for plugin components: Failed to obtain provider schema: Could not load the schema for provider registry.terraform.io/hashicorp/aws: failed to instantiate provider \"registry.terraform.io/hashicorp/aws\" to obtain schema: Unrecognized remote plugin message: \nFailed to read any lines from plugin's stdout"}]})"),
         {false, "", "terraform 검사 도구가 비정상 종료됐어요(공급자 플러그인을 시작하지 못함)"}},
        {"a plugin that does not start beside an error of the code",
         Scripted::exited(0, initOk),
         Scripted::exited(1, R"({"valid":false,"diagnostics":[{"severity":"error","summary":"Failed to load plugin schemas"},{"severity":"error","summary":"Unsupported argument"}]})"),
         {false, "error: Failed to load plugin schemas; error: Unsupported argument", std::nullopt}},
        {"other init failure", Scripted::exited(1, "Error: Invalid block definition\n"), {},
         {false, "init: Error: Invalid block definition\n", std::nullopt}},
        {"modules are never fetched", Scripted::exited(0, initOk),
         Scripted::exited(1, R"({"valid":false,"diagnostics":[{"severity":"error","summary":"Module not installed","detail":"d"}]})"),
         {false, "error: Module not installed d", "모듈을 내려받지 않아서 Terraform 검사를 하지 못했어요"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted runner;
        // The subcommand sits at argv[1], so one lambda serves both steps of a row.
        runner.reply = [&](const Request& r) { return r.argv[1] == "init" ? c.init : c.validate; };
        Graders g(CodeAnswer(answerWith("hcl", hcl)), tools(), runner);
        ToolOutcome got = g.tfValidate();
        // Rows that name a reason in unavailable but no message require just that some message is
        // present. It is cleared after that check so the whole outcome can be compared at once.
        // The row about modules gives its message and is compared in full.
        if (c.expected.unavailable && !c.expected.ok && c.expected.message.empty()) {
            EXPECT_FALSE(got.message.empty());
            got.message.clear();
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(fs::exists(runner.seen[0].cwd + "/.terraform"));
    }
}

// When the plugin folder holds the provider in other versions, the user is told which version was
// asked for and which are installed. In the outcome table the same terraform error leads to the
// general sentence, because the folder there holds no provider.
TEST(Graders, OnlyOtherProviderVersionsAreNamedWithTheOneAskedFor) {
    testing::TempDir plugins;
    // The unpacked layout: the version, 5.100.0, is a folder name with the platform below it.
    fs::create_directories(plugins.path() / "registry.terraform.io/hashicorp/aws/5.100.0/linux_amd64");
    // The packed layout: the version, 5.31.0, has to be read from the file name of the archive.
    // Both layouts must be found in the same provider folder.
    plugins.write("registry.terraform.io/hashicorp/aws/terraform-provider-aws_5.31.0_linux_amd64.zip", "zip");
    ToolSetup s = tools();
    s.pluginDir = plugins.path().string();
    Scripted runner;
    // The constraint ends at the line break after 6.0. The help text behind it names hashicorp/aws
    // again, and none of it may slip into the version shown.
    runner.reply = [](const Request&) {
        return Scripted::exited(1, "Error: Failed to query available provider packages\n\nCould not retrieve the list of "
                                   "available versions for provider hashicorp/aws:\nno available releases match the "
                                   "given constraints ~> 6.0\n\nTo see which modules are currently depending on "
                                   "hashicorp/aws and what\nversions are specified, run the following command:\n");
    };
    Graders g(CodeAnswer(answerWith("hcl", hcl)), s, runner);
    // The constraint ~> 6.0 comes from terraform's message and the two installed versions come
    // from the plugin folder, in this order.
    EXPECT_EQ(g.tfValidate().unavailable,
              "이 컴퓨터에 Terraform 공급자 hashicorp/aws ~> 6.0 버전이 없어요(설치된 버전: 5.100.0, 5.31.0)");
}

// Pins down what terraform is given: the answer's code unchanged, a provider declaration when the
// code has none, fixed arguments, and an environment that inherits from the test process apart
// from some settings.
TEST(Graders, TerraformFilesArgumentsAndEnvironment) {
    // Set so that its absence from terraform's environment below shows it was removed.
    testing::ScopedEnv cache("TF_PLUGIN_CACHE_DIR", "/somewhere");
    // An unrelated variable, which must arrive unchanged. It shows that the environment is
    // inherited and then adjusted, unlike the AWS one, which is built from nothing.
    testing::ScopedEnv mine("OVRANE_TEST_MARK", "kept");
    struct Case {
        std::string hcl;
        bool versionsTf;
    } cases[] = {
        {hcl, true},
        {"terraform {\n  required_providers {\n    aws = { source = \"hashicorp/aws\" }\n  }\n}\n" + hcl, false},
        {"# required_providers is declared elsewhere\n" + hcl, true},
        {"/* required_providers */\n" + hcl, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hcl);
        Scripted runner;
        // Validate answers without a diagnostics member, so the report has to be readable when
        // that member is absent.
        runner.reply = [](const Request& r) {
            return Scripted::exited(0, r.argv[1] == "init" ? "" : R"({"valid":true})");
        };
        // Uses the fence name terraform, where other tests use hcl; both must be taken as
        // Terraform code.
        Graders g(CodeAnswer(answerWith("terraform", c.hcl)), tools(), runner);
        g.tfValidate();
        ASSERT_EQ(runner.seen.size(), 2u);
        // Init uses no backend, asks no questions and fetches no modules, and takes providers from
        // the plugin folder alone. Because of -get=false, code with modules ends in the "Module
        // not installed" diagnostic, which the outcome table treats as unavailable.
        EXPECT_EQ(runner.seen[0].argv, (std::vector<std::string>{"/t/terraform", "init", "-backend=false", "-input=false",
                                                                 "-no-color", "-get=false", "-plugin-dir=/plugins"}));
        EXPECT_EQ(runner.seen[1].argv, (std::vector<std::string>{"/t/terraform", "validate", "-json", "-no-color"}));
        const auto& env = runner.seen[0].env;
        EXPECT_EQ(env.at("TF_IN_AUTOMATION"), "1");
        EXPECT_EQ(env.at("CHECKPOINT_DISABLE"), "1");
        // A plugin cache setting of the user must not reach the check, which is told where its
        // plugins are by -plugin-dir.
        EXPECT_FALSE(env.count("TF_PLUGIN_CACHE_DIR"));
        EXPECT_EQ(env.at("OVRANE_TEST_MARK"), "kept");
        // The snapshot of the first run shows that the files are in place before init starts, with
        // the answer's code byte for byte.
        EXPECT_EQ(runner.files[0].at("main.tf"), c.hcl);
        EXPECT_EQ(runner.files[0].count("versions.tf"), c.versionsTf ? 1u : 0u);
        // Reading the entry with at() throws when it is missing, so the text is compared just for
        // the rows that expect the file.
        if (c.versionsTf) {
            EXPECT_EQ(runner.files[0].at("versions.tf"),
                      "terraform {\n  required_providers {\n    aws = {\n      source  = \"hashicorp/aws\"\n"
                      "      version = \"~> 6.0\"\n    }\n  }\n}\n");
            EXPECT_EQ(runner.files[0].at("versions.tf").size(), 116u);
        }
    }
}

// Maps kubeconform's JSON report to an outcome. Status 0 alone does not pass: the summary has to
// count at least one valid resource, so a report with none of them fails and its raw text becomes
// the message.
TEST(Graders, KubeconformOutcomesAndArguments) {
    // When all errors are missing schemas, the check is unavailable and names each kind once, in
    // order of appearance: two Deployments and a Service give "Deployment, Service", while the
    // message still lists all three. Letter case of the schema text is ignored. One real violation
    // beside a missing schema makes it a verdict again. A resource without a name is shown as
    // None.
    struct Case {
        const char* name;
        sys::ChildProcess::Result run;
        ToolOutcome expected;
    } cases[] = {
        {"valid", Scripted::exited(0, R"({"resources":[],"summary":{"valid":2,"invalid":0}})"), {true, "", std::nullopt}},
        {"schemas missing, each kind once in order",
         Scripted::exited(1, R"({"resources":[
            {"name":"a","kind":"Deployment","status":"statusError","msg":"could not find schema for Deployment"},
            {"name":"s","kind":"Service","status":"statusError","msg":"COULD NOT FIND SCHEMA for Service"},
            {"name":"b","kind":"Deployment","status":"statusError","msg":"could not find schema for Deployment"}],
            "summary":{"valid":0}})"),
         {false,
          "Deployment/a: could not find schema for Deployment; Service/s: COULD NOT FIND SCHEMA for Service; "
          "Deployment/b: could not find schema for Deployment",
          "Deployment, Service 스키마가 이 컴퓨터에 없어요"}},
        {"a missing schema beside a real violation",
         Scripted::exited(1, R"({"resources":[
            {"name":"a","kind":"Widget","status":"statusError","msg":"could not find schema for Widget"},
            {"kind":"Pod","status":"statusInvalid","msg":"For field spec: Additional property foo is not allowed"}],
            "summary":{"valid":0}})"),
         {false,
          "Widget/a: could not find schema for Widget; Pod/None: For field spec: Additional property foo is not allowed",
          std::nullopt}},
        {"no resources at all", Scripted::exited(0, R"({"resources":[],"summary":{"valid":0}})"),
         {false, R"({"resources":[],"summary":{"valid":0}})", std::nullopt}},
        {"not a report", Scripted::exited(1, "Error: bad flag"), {false, "Error: bad flag", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted runner;
        runner.reply = [&](const Request&) { return c.run; };
        Graders g(CodeAnswer(answerWith("yaml", manifest)), tools(), runner);
        EXPECT_EQ(g.kubeconform(), c.expected);
    }
    // This runner has no reply set. Empty output makes no valid report, but the outcome is ignored
    // here and just the request is examined.
    Scripted runner;
    ToolSetup s = tools();
    // Adds a second -schema-location after the default one, with a path pattern whose placeholders
    // kubeconform fills in for each resource.
    s.crdSchemas = "/crds";
    Graders g(CodeAnswer(answerWith("yaml", manifest)), s, runner);
    g.kubeconform();
    // Has to be built after the check has run, because the scratch folder named in the last
    // argument does not exist before that.
    const std::vector<std::string> expected{"/t/kubeconform", "-strict", "-summary", "-output", "json",
                                            "-kubernetes-version", "1.31.2", "-cache", s.kubeconformCache,
                                            "-schema-location", "default", "-schema-location",
                                            "/crds/{{.Group}}/{{.ResourceKind}}_{{.ResourceAPIVersion}}.json",
                                            *g.work() + "/k8s-1/manifest.yaml"};
    EXPECT_EQ(runner.seen[0].argv, expected);
    EXPECT_EQ(runner.files[0].at("manifest.yaml"), manifest);
}

// Covers how commands from an answer are made harmless before they run: the answer's profile and
// endpoint are dropped, file arguments are redirected into the run's own folder, missing files are
// filled in, and the environment is built from scratch.
TEST(Graders, AwsArgumentsFilesAndEnvironment) {
    // Set in the test process so that the exact comparison of the environment below fails if it
    // leaks through.
    testing::ScopedEnv profile("AWS_PROFILE", "prod");
    // Six commands: the first two work locally and are not run, the other four are. The sentence
    // before the JSON block names in.json, which ties that block's content to the file argument of
    // the fourth command.
    const std::string answer =
        answerWith("bash",
                   "aws configure list\n"
                   "aws s3 help\n"
                   "aws --profile dev ec2 describe-instances --profile=x --endpoint-url http://real\n"
                   "aws ec2 run-instances --cli-input-json file:///tmp/in.json --user-data fileb://./blob.bin\n"
                   "aws iam create-policy --policy-document file://../../etc/passwd.json --tags file://~/t.json\n"
                   "aws s3api put-object --body fileb://$HOME/x --key k --bucket b --metadata file://../../etc/passwd.json\n") +
        "인스턴스 설정은 `in.json`으로 저장합니다.\n\n```json\n{\"ImageId\": \"ami-1\"}\n```\n";
    Scripted runner;
    // Failing to reach the dead endpoint is the good case: the CLI accepted the command and got as
    // far as sending it. The blank line in front must be gone from the stored message.
    runner.reply = [](const Request&) { return Scripted::exited(255, "\nCould not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n"); };
    Graders g(CodeAnswer(answer), tools(), runner);
    const auto& checked = g.awsChecked();
    ASSERT_EQ(checked.size(), 6u);
    // Configure and help need no service, so they pass with a note and use up neither a run nor a
    // folder number.
    EXPECT_EQ(checked[0].outcome, (ToolOutcome{true, "not run (local command)", std::nullopt}));
    EXPECT_EQ(checked[1].outcome, (ToolOutcome{true, "not run (local command)", std::nullopt}));
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(checked[i].outcome, (ToolOutcome{true, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"", std::nullopt}));
    // Four runs for six commands, so seen[i] belongs to checked[i + 2].
    ASSERT_EQ(runner.seen.size(), 4u);
    // Appended to each command that is run. They direct it at an endpoint that does not answer and
    // keep the waiting to one second.
    const std::vector<std::string> offline{"--endpoint-url", "http://127.0.0.1:9", "--cli-connect-timeout", "1",
                                           "--cli-read-timeout", "1"};
    // Takes the vector by value so that it can append to its own copy and return it.
    const auto with = [&](std::vector<std::string> v) {
        v.insert(v.end(), offline.begin(), offline.end());
        return v;
    };
    // The command carried --profile with a space, --profile= with an equals sign and an endpoint
    // of its own. All three are gone, and the one endpoint left is the checker's.
    EXPECT_EQ(runner.seen[0].argv, with({"/t/aws", "ec2", "describe-instances"}));
    EXPECT_EQ(runner.seen[1].argv, with({"/t/aws", "ec2", "run-instances", "--cli-input-json", "file://tmp/in.json",
                                         "--user-data", "fileb://./blob.bin"}));
    // The absolute path /tmp/in.json loses its leading slash and so becomes relative to the run's
    // folder. Its content is the JSON block that the prose assigns to in.json.
    EXPECT_EQ(runner.files[1].at("tmp/in.json"), "{\"ImageId\": \"ami-1\"}\n");
    // Nothing in the answer describes blob.bin, so a file with the made-up content x is written to
    // let the CLI read something.
    EXPECT_EQ(runner.files[1].at("blob.bin"), "x");
    // Paths that lead out of the run's folder or that the CLI would expand are
    // confined to it, and the CLI is given exactly the confined copy.
    EXPECT_EQ(runner.seen[2].argv, with({"/t/aws", "iam", "create-policy", "--policy-document",
                                         "file://_/_/etc/passwd.json", "--tags", "file://_/t.json"}));
    // Each ".." becomes "_" and so does "~": ../../etc/passwd.json turns into _/_/etc/passwd.json,
    // and ~/t.json into _/t.json. The two arguments therefore give two files below the working
    // folder.
    EXPECT_EQ(runner.files[2].size(), 2u);
    // A made-up file whose name ends in .json gets an empty object instead of the x used for other
    // files.
    EXPECT_EQ(runner.files[2].at("_/_/etc/passwd.json"), "{}") << "the answer's in.json is for in.json only";
    // $HOME is not taken from the environment. It is replaced by the number that stands for
    // unknown values, so the path becomes an ordinary relative one: $HOME/x turns into
    // 1700000000000/x.
    EXPECT_EQ(runner.seen[3].argv[4], "fileb://1700000000000/x");  // an unknown variable
    EXPECT_EQ(runner.seen[3].argv[10], "file://_/_/etc/passwd.json");
    EXPECT_EQ(runner.files[3].size(), 2u) << "one file for the two arguments naming it";

    // HOME is expected to be the run's own folder, so that whatever the CLI looks up there stays
    // inside the scratch folder.
    const std::string home = runner.seen[0].cwd;
    // Compares the whole map, so one inherited variable is enough to fail. The user's config and
    // credential files are replaced by /dev/null, the metadata service is switched off, and a
    // single attempt avoids retries against the dead endpoint.
    EXPECT_EQ(runner.seen[0].env, (std::map<std::string, std::string>{
                                      {"PATH", "/t:/usr/bin"},
                                      {"HOME", home},
                                      {"AWS_ACCESS_KEY_ID", "QZRMTXWBNPLCHVDY7316"},
                                      {"AWS_SECRET_ACCESS_KEY", "qwzx"},
                                      {"AWS_CONFIG_FILE", "/dev/null"},
                                      {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
                                      {"AWS_REGION", "ap-northeast-2"},
                                      {"AWS_DEFAULT_REGION", "ap-northeast-2"},
                                      {"AWS_MAX_ATTEMPTS", "1"},
                                      {"AWS_PAGER", ""},
                                      {"AWS_EC2_METADATA_DISABLED", "true"},
                                  }));
    // Numbers are given to runs, not to commands: the first two commands were never run, so the
    // third one gets aws-1 and the sixth gets aws-4.
    EXPECT_EQ(fs::path(home).filename(), "aws-1");
    EXPECT_EQ(fs::path(runner.seen[3].cwd).filename(), "aws-4");
}

// Decides from exit status and output whether a command is well formed. Status 0 passes, and so
// does a connection failure with nothing else wrong; a usage or option error fails even when a
// connection failure is printed beside it.
TEST(Graders, AwsVerdictsFromWhatTheCliPrinted) {
    // The value put in for what cannot be known from the answer. An error that complains about
    // this value is not the answer's fault.
    const std::string ph = "1700000000000";
    const std::string connect = "\nCould not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n";
    const std::string usage = "usage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\n"
                              "To see help text, you can run:\n\n  aws help\n";
    // When the checker made up a file's content, an error traced to that content leaves the check
    // unavailable, while an error about an option, a missing argument or a value on the command
    // line still counts against the answer. For example, a parse error for --tags is the answer's
    // when --tags was typed out, but not when --tags named a made-up file.
    struct Case {
        const char* name;
        std::string script;
        sys::ChildProcess::Result run;
        ToolOutcome expected;
    } cases[] = {
        {"status 0", "aws sts get-caller-identity", Scripted::exited(0, "{}"), {true, "{}", std::nullopt}},
        {"255 with the dead endpoint", "aws s3 ls", Scripted::exited(255, connect),
         {true, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"", std::nullopt}},
        {"255 with a usage error", "aws ec2 describe-instancez",
         Scripted::exited(255, "", usage + "\naws: error: argument operation: Invalid choice, valid choices are:\n"),
         {false, "", std::nullopt}},
        {"an option error beside the connection failure", "aws s3 ls --bogus",
         Scripted::exited(255, connect, "Unknown options: --bogus"), {false, "", std::nullopt}},
        {"placeholder value errors only", "aws ec2 run-instances --image-id ami-1 --max-count $N",
         Scripted::exited(255, "", "\nParameter validation failed:\nInvalid type for parameter MaxCount, value: " + ph +
                                       ", type: <class 'str'>, valid types: <class 'int'>\n"),
         {true, "", std::nullopt}},
        {"one more line about another parameter", "aws ec2 run-instances --image-id ami-1 --max-count $N",
         Scripted::exited(255, "", "\nParameter validation failed:\nInvalid type for parameter MaxCount, value: " + ph +
                                       ", type: <class 'str'>, valid types: <class 'int'>\n"
                                       "Invalid length for parameter ImageId, value: 1, valid min length: 3\n"),
         {false, "", std::nullopt}},
        {"a time-out says nothing about the command", "aws s3 ls",
         [] { sys::ChildProcess::Result r; r.ending = sys::ChildProcess::Ending::timedOut; return r; }(),
         {false, "timeout after 40s", "AWS CLI 검사가 제한 시간(40초) 안에 끝나지 않았어요"}},
        {"nor does a crash", "aws s3 ls",
         [] { sys::ChildProcess::Result r; r.ending = sys::ChildProcess::Ending::signalled; r.status = 6; return r; }(),
         {false, "", "AWS CLI 검사 도구가 비정상 종료됐어요(신호 6, SIGABRT)"}},
        {"unknown options beside made-up input are the answer's",
         "aws ecs register-task-definition --cli-input-json file://taskdef.json --bogus-flag 1",
         Scripted::exited(252, "", "\n" + usage + "\nUnknown options: --bogus-flag, 1\n"), {false, "", std::nullopt}},
        {"a missing required option beside made-up content is the answer's",
         "aws iam create-role --assume-role-policy-document file://trust.txt",
         Scripted::exited(252, "", "\n" + usage + "\naws: error: the following arguments are required: --role-name\n"),
         {false, "", std::nullopt}},
        {"a validation error of a command-line value beside made-up input is the answer's",
         "aws ec2 run-instances --cli-input-json file://spec.json --max-count 0",
         Scripted::exited(252, "", "\nParameter validation failed:\nInvalid range for parameter MaxCount, value: 0, valid min value: 1\n"),
         {false, "", std::nullopt}},
        {"validation errors of a made-up file parameter are not",
         "aws ecs register-task-definition --family web --container-definitions file://defs.json",
         Scripted::exited(252, "", "\nParameter validation failed:\nInvalid type for parameter containerDefinitions, value: {}, "
                                   "type: <class 'dict'>, valid types: <class 'list'>, <class 'tuple'>\n"),
         {false, "", "답에 파일 내용이 없어 AWS CLI 검사를 끝까지 하지 못했어요"}},
        {"a made-up blob is no base64", "aws lambda invoke --function-name f --payload file://event.txt out.json",
         Scripted::exited(255, "", "\nInvalid base64: \"x\"\n"),
         {false, "", "답에 파일 내용이 없어 AWS CLI 검사를 끝까지 하지 못했어요"}},
        {"a parse error of another option than the made-up one is the answer's",
         "aws iam create-role --role-name r --assume-role-policy-document file://trust.txt --tags Key",
         Scripted::exited(252, "", "\nError parsing parameter '--tags': Expected: '=', received: end of input\n"),
         {false, "", std::nullopt}},
        {"invented JSON content is not blamed on the code", "aws ec2 run-instances --cli-input-json file://spec.json",
         Scripted::exited(252, "", "\nParameter validation failed:\nMissing required parameter in input: \"MaxCount\"\n"),
         {false, "", "답에 파일 내용이 없어 AWS CLI 검사를 끝까지 하지 못했어요"}},
        {"invented content for a parameter the CLI parses", "aws iam create-role --role-name r --assume-role-policy-document file://trust.txt --tags file://tags.txt",
         Scripted::exited(252, "", "\nError parsing parameter '--tags': Invalid JSON: Expecting value: line 1 column 1 (char 0)\nJSON received: x\n"),
         {false, "", "답에 파일 내용이 없어 AWS CLI 검사를 끝까지 하지 못했어요"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted runner;
        runner.reply = [&](const Request&) { return c.run; };
        // N is assigned from a command substitution, so its value is unknown and $N in a row's
        // script becomes 1700000000000. A validation error quoting that number can then be told
        // from one quoting a value the answer wrote. The assignment is no aws command, so each row
        // yields one check.
        Graders g(CodeAnswer(answerWith("bash", "N=$(compute)\n" + c.script + "\n")), tools(), runner);
        ASSERT_EQ(g.awsChecked().size(), 1u);
        ToolOutcome got = g.awsChecked()[0].outcome;
        // An empty expected message means that the text is not compared for this row. Unlike in
        // the Terraform table, it is not required to be present either.
        if (c.expected.message.empty()) got.message.clear();
        EXPECT_EQ(got, c.expected);
    }
}

// A long output is shortened so that the reader still sees the error: leading usage text is
// dropped and the rest is held to a limit, with its beginning and its end kept.
TEST(Graders, AwsMessagesKeepTheErrorLinesOfALongOutput) {
    std::string choices;
    // The 40 lines come to 1740 characters: ten lines of 42 and thirty of 44. That is far beyond
    // the limit of 600, so a cut is certain even after the usage text is gone.
    for (int i = 0; i < 40; ++i) choices += "operation-number-" + std::to_string(i) + "    | other-operation-" + std::to_string(i) + "\n";
    const std::string usage = "\nusage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\n"
                              "To see help text, you can run:\n\n  aws help\n  aws <command> help\n\n";
    const std::string error = "aws: error: argument operation: Invalid choice, valid choices are:";
    Scripted runner;
    // argv[2] is the subcommand, get-login for the first command and ls for the second, so the
    // first gets the long output and the second the short one.
    runner.reply = [&](const Request& r) {
        if (r.argv[2] == "get-login") return Scripted::exited(252, "", usage + error + "\n\n" + choices + "\n");
        return Scripted::exited(252, "", usage + "Unknown options: --bogus, 1\n");
    };
    Graders g(CodeAnswer(answerWith("bash", "aws ecr get-login --no-include-email\naws s3 ls --bogus 1\n")), tools(), runner);
    const auto& checked = g.awsChecked();
    ASSERT_EQ(checked.size(), 2u);
    const std::string& longOne = checked[0].outcome.message;
    // Starting with the error line proves that the usage text was removed, and ending with the
    // last choice proves that the cut was made in the middle.
    EXPECT_TRUE(longOne.starts_with(error + "\n")) << longOne;
    EXPECT_TRUE(longOne.ends_with("other-operation-39")) << longOne;
    EXPECT_LE(text::pyCount(longOne), 600u);
    // A short output is kept whole, usage text and all.
    EXPECT_EQ(checked[1].outcome.message, text::pyStrip(usage + "Unknown options: --bogus, 1"));
}

// Covers which aws executable is chosen when several exist, and what happens when the chosen one
// is version 1. The order of preference is version 2, then one that does not tell its version,
// then version 1.
TEST(Graders, AwsVersionOneGivesWayOrIsRefused) {
    testing::TempDir dir;
    // Writes a small script that prints a version line whatever its arguments are. The major
    // version has to be parsed from text such as aws-cli/1.44.1, which gives 1.
    const auto cli = [&](const std::string& name, const std::string& version) {
        const std::string path = dir.write(name + "/aws", "#!/bin/sh\necho 'aws-cli/" + version + " Python/3.11.2 Linux/6.1'\n").string();
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // The third script prints nothing and succeeds, which gives an executable whose version stays
    // unknown.
    const std::string v1 = cli("pip", "1.44.1"), v2 = cli("v2", "2.15.30"), unknown = dir.write("odd/aws", "#!/bin/sh\n").string();
    fs::permissions(unknown, fs::perms::owner_all);
    EXPECT_EQ(AwsCli::majorVersion(v1), 1);
    EXPECT_EQ(AwsCli::majorVersion(v2), 2);
    EXPECT_EQ(AwsCli::majorVersion(unknown), std::nullopt);

    // HOME and the tools folder are pointed into the test folder, so that lookups based on them do
    // not find a CLI installed for the current user.
    testing::ScopedEnv home("HOME", dir.path().string());
    testing::ScopedEnv toolsDir("OVRANE_TOOLS_DIR", (dir.path() / "tools").string());
    const std::string folder = [](const std::string& p) { return fs::path(p).parent_path().string(); }(v1);
    const std::string v2Folder = fs::path(v2).parent_path().string();
    // Being first on PATH does not win: all candidates are compared by version before one is
    // chosen.
    EXPECT_EQ(AwsCli::locate(folder + ":" + v2Folder), v2) << "a version 1 first on PATH gives way";
    EXPECT_EQ(AwsCli::locate(fs::path(unknown).parent_path().string() + ":" + v2Folder), v2)
        << "a CLI that does not say its version gives way to version 2";
    EXPECT_EQ(AwsCli::locate(folder + ":" + fs::path(unknown).parent_path().string()), unknown)
        << "and is taken before version 1";
    // The same two folders in the opposite order give the same answer.
    EXPECT_EQ(AwsCli::locate(v2Folder + ":" + folder), v2);
    {
        // Repeats the choice through the real PATH variable, to show that the setup built from the
        // current environment uses the same rule.
        testing::ScopedEnv path("PATH", folder + ":" + v2Folder);
        EXPECT_EQ(ToolSetup::current().aws, v2) << "the checker locations name the version 2";
    }
    // Some search locations are fixed and cannot be redirected by the test. If the machine has an
    // aws in one of them, it could be preferred to version 1, so the last expectation is made just
    // when none is there.
    const auto extra = sys::Platform::extraToolDirectories();
    const bool otherCli = std::any_of(extra.begin(), extra.end(),
                                      [](const std::string& d) { return sys::Platform::isRunnable(d + "/aws"); }) ||
                          sys::Platform::isRunnable("/usr/local/aws-cli/v2/current/bin/aws");
    if (!otherCli) {
        EXPECT_EQ(AwsCli::locate(folder), v1) << "only version 1: it is named, and the checks refuse it";
    }

    // The checks refuse version 1 and run nothing; version 2 runs.
    Scripted runner;
    // Answers the version question with a version 1 and anything else with the usual connection
    // failure. A command that slipped through would therefore pass and be noticed.
    runner.reply = [](const Request& r) {
        if (r.argv.back() == "--version") return Scripted::exited(0, "aws-cli/1.44.1 Python/3.11.2\n");
        return Scripted::exited(255, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n");
    };
    ToolSetup s = tools();
    // A path that has not been asked before, so the version question has to go to the scripted
    // runner. That makes the single recorded run below meaningful.
    s.aws = cli("scripted", "1.44.1");
    Graders old(CodeAnswer(answerWith("bash", "aws ecr get-login --no-include-email\n")), s, runner);
    ASSERT_EQ(old.awsChecked().size(), 1u);
    // The refusal goes in unavailable: an old CLI says nothing about the command, which may be
    // correct for version 2.
    EXPECT_EQ(old.awsChecked()[0].outcome, (ToolOutcome{false, "", std::string(AwsCli::version2Needed)}));
    EXPECT_EQ(runner.seen.size(), 1u) << "only the version was asked";
    // This script already reported 2.15.30 in the checks above. The reply installed next contains
    // no version text.
    s.aws = v2;
    runner.reply = [](const Request&) {
        return Scripted::exited(255, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n");
    };
    Graders current(CodeAnswer(answerWith("bash", "aws logs tail /ecs/web --since 10m\n")), s, runner);
    EXPECT_TRUE(current.awsChecked()[0].outcome.ok);
}

// An aws whose --version hangs is probed once, not once per command and per
// verification, until its file changes; and it hides no version 2 further on.
TEST(Graders, AFailedVersionProbeIsRememberedUntilTheFileChanges) {
    // The memory under test belongs to an executable file rather than to a Graders object, and it
    // is shared by awsChecked, locate and majorVersion.
    testing::TempDir dir;
    const auto cli = [&](const std::string& name, const std::string& text) {
        const std::string path = dir.write(name + "/aws", text).string();
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // These scripts are never started, since the scripted runner answers for them. They exist so
    // that the files are found, are executable and can be seen to change.
    const std::string hangs = cli("hangs", "#!/bin/sh\nsleep 60\n"), v2 = cli("v2", "#!/bin/sh\n");
    const std::string stopped = cli("stopped", "#!/bin/sh\n");
    Scripted runner;
    // Only version questions get special answers: version 2 for v2, a cancelled probe for stopped
    // and a time-out for the one that hangs. Ordinary commands end in the accepted connection
    // failure.
    runner.reply = [&](const Request& r) {
        if (r.argv.back() != "--version")
            return Scripted::exited(255, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n");
        sys::ChildProcess::Result probe;
        if (r.argv[0] == v2) return Scripted::exited(0, "aws-cli/2.15.30 Python/3.11.8 Linux/6.1.0\n");
        probe.ending = r.argv[0] == stopped ? sys::ChildProcess::Ending::cancelled : sys::ChildProcess::Ending::timedOut;
        return probe;
    };
    // Counts over everything recorded so far, so the expected numbers below are running totals for
    // the test and not counts per step.
    const auto probes = [&](const std::string& path) {
        return std::count_if(runner.seen.begin(), runner.seen.end(), [&](const Request& r) {
            return r.argv[0] == path && r.argv.back() == "--version";
        });
    };
    std::string script;
    for (int i = 0; i < 9; ++i) script += "aws s3 ls s3://bucket-" + std::to_string(i) + "\n";
    ToolSetup s = tools();
    s.aws = hangs;
    // Two separate Graders with nine commands each. Asking once per command would give 18 probes
    // and asking once per object would give 2; the expected count is 1.
    for (int round = 0; round < 2; ++round) {
        Graders g(CodeAnswer(answerWith("bash", script)), s, runner);
        EXPECT_EQ(g.awsChecked().size(), 9u);
    }
    EXPECT_EQ(probes(hangs), 1);
    const std::string path = fs::path(hangs).parent_path().string() + ":" + fs::path(v2).parent_path().string();
    // A failed probe ranks as an unknown version, so the search goes on and takes version 2 from
    // the next folder.
    EXPECT_EQ(AwsCli::locate(path, runner), v2) << "the broken CLI first on PATH hides no version 2";
    EXPECT_EQ(AwsCli::locate(path, runner), v2);
    EXPECT_EQ(probes(hangs), 1);
    // The successful answer is remembered as well: two searches, one question.
    EXPECT_EQ(probes(v2), 1);

    // Rewrites the same path with different text, one byte longer. The remembered failure belongs
    // to the old file, so the next request has to ask again.
    dir.write("hangs/aws", "#!/bin/sh\nsleep 120\n");
    EXPECT_EQ(AwsCli::majorVersion(hangs, runner), std::nullopt);
    EXPECT_EQ(probes(hangs), 2) << "a changed file is asked again";
    // A cancelled probe is not remembered, because it was broken off from outside and tells
    // nothing about the file. Two requests therefore lead to two probes.
    EXPECT_EQ(AwsCli::majorVersion(stopped, runner), std::nullopt);
    EXPECT_EQ(AwsCli::majorVersion(stopped, runner), std::nullopt);
    EXPECT_EQ(probes(stopped), 2) << "a stopped probe proves nothing";
}

// Uses real processes to show that a tool's own breakdown is reported as unavailable, with its
// signal or reason, and never as a fault of the answer.
TEST(Graders, CheckersThatHangOrCrashGiveNoVerdict) {
    // Stand-ins that really run: one sleeps past its deadline, others end
    // themselves with a signal.
    testing::TempDir dir;
    const auto standIn = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.write("bin/" + name, "#!/bin/sh\n" + body + "\n").string();
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    ToolSetup s = tools();
    // Prints something first, so there is output to be mistaken for a result. With exec, the sleep
    // takes over the shell's process, so ending that process leaves no sleeping child behind.
    s.actionlint = standIn("actionlint", "echo linting; exec sleep 30");
    // $$ is the shell's own process id, so the script ends itself by a signal instead of with an
    // exit status.
    s.hadolint = standIn("hadolint", "kill -SEGV $$");
    s.kubeconform = standIn("kubeconform", "kill -ABRT $$");
    s.kubeconformCache = (dir.path() / "kc").string();
    const std::string answer =
        answerWith("yaml", "on: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n    steps:\n      - run: ls\n") +
        answerWith("dockerfile", "FROM alpine\n") + answerWith("yaml", manifest);
    // No runner is passed, so the default one starts the scripts for real.
    Graders g(CodeAnswer(answer), s);
    // Asked before the deadline is set, so that the short time limit cannot interfere with the two
    // crash results.
    EXPECT_EQ(g.hadolint().unavailable, "hadolint 검사 도구가 비정상 종료됐어요(신호 11, SIGSEGV)");
    EXPECT_EQ(g.kubeconform().unavailable, "kubeconform 검사 도구가 비정상 종료됐어요(신호 6, SIGABRT)");
    // Leaves a little under 1.5 seconds for the next check. The message reports whole seconds
    // rounded down, hence 1초 in the expectation, while the script would sleep for 30.
    g.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
    EXPECT_EQ(g.actionlint().unavailable, "actionlint 검사가 제한 시간(1초) 안에 끝나지 않았어요");
    EXPECT_FALSE(g.actionlint().ok);

    // A Go program's panic (status 2 and its goroutine dump) is the tool's
    // own breakdown; a report that merely mentions a panic is not.
    s.kubeconform = standIn("kubeconform",
                            "echo 'panic: runtime error: index out of range [3] with length 3' >&2\necho >&2\n"
                            "echo 'goroutine 1 [running]:' >&2\necho 'main.realMain()' >&2\nexit 2");
    // A new object is needed for each changed script, because a Graders keeps its first
    // kubeconform result.
    Graders panicked(CodeAnswer(answerWith("yaml", manifest)), s);
    EXPECT_EQ(panicked.kubeconform().unavailable, "kubeconform 검사 도구가 비정상 종료됐어요(panic)");
    // Has the same status 2 and the word panic, but on standard output and without a goroutine
    // dump. It therefore counts as the tool's answer and its text becomes the message.
    s.kubeconform = standIn("kubeconform", "echo 'panic: not a trace'; exit 2");
    Graders answered(CodeAnswer(answerWith("yaml", manifest)), s);
    EXPECT_EQ(answered.kubeconform(), (ToolOutcome{false, "panic: not a trace\n", std::nullopt}));

    // A tool that cannot start (not an executable format) says nothing either.
    s.hadolint = dir.write("bin/broken", "not a program").string();
    // Made executable so that the attempt to start it fails on the file's format rather than on
    // its permissions.
    fs::permissions(*s.hadolint, fs::perms::owner_all);
    Graders broken(CodeAnswer(answerWith("dockerfile", "FROM alpine\n")), s);
    // Asserted, because the next line dereferences the optional.
    ASSERT_TRUE(broken.hadolint().unavailable);
    // Compares just the beginning, since the system's own error text follows inside the
    // parentheses.
    EXPECT_TRUE(broken.hadolint().unavailable->starts_with("hadolint 검사 도구를 실행하지 못했어요(")) << *broken.hadolint().unavailable;
}

// Runs the Compose, Dockerfile, workflow and command-line checks over one answer in a fixed order.
// The order matters, as the folder numbers and the uses of the last recorded run depend on it.
TEST(Graders, CicdFilesAndCommandLines) {
    testing::TempDir plugins;
    const std::string plugin = plugins.write("docker-compose", "#!/bin/sh\n").string();
    fs::permissions(plugin, fs::perms::owner_all);
    ToolSetup s = tools();
    // Points the docker checks at a folder with an executable docker-compose in it, which they are
    // expected to pass on through a docker config file.
    s.dockerPlugins = plugins.path().string();
    // The Compose blocks cover a named file, a second file with the same base name in a subfolder,
    // and one without a name. Their env_file entries cover a path that climbs out, an absolute one
    // and one under $HOME. The helm line appears twice, and one gh command appears both in the
    // workflow and in the shell block.
    const std::string answer =
        "워크플로와 Compose 파일입니다.\n\n```yaml\n# .github/workflows/ci.yml\non: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n"
        "    steps:\n      - run: gh pr list --state open\n```\n\n"
        "```yaml\n# compose.yml\nservices:\n  web:\n    image: nginx:${TAG}\n    env_file: ../secrets.env\n"
        "    environment:\n      - PORT=$PORT\n      - P=$PATH\n```\n\n"
        "```yaml\n# deploy/compose.yml\nservices:\n  db:\n    image: postgres\n    env_file:\n      - /etc/abs.env\n      - $HOME/x.env\n```\n\n"
        "```yaml\nservices:\n  cache:\n    image: redis\n```\n\n"
        "```dockerfile\nFROM alpine\n```\n\n```dockerfile\nFROM node:20\nRUN npm ci\n```\n\n"
        "```bash\nhelm install app ./chart\nhelm install app ./chart\ndocker-compose up -d\n"
        "gh pr list --state open\ngh issue list --search '" + std::string(200, 'q') + "'\n```\n";
    Scripted runner;
    // The Compose check takes folder number 1 and the two Dockerfiles take 2 and 3, so the suffix
    // -3 makes the second Dockerfile the failing one.
    runner.reply = [](const Request& r) {
        if (r.argv[0] == "/t/hadolint")
            return r.cwd.ends_with("-3") ? Scripted::exited(1, "Dockerfile:2 DL3016 error: Pin versions\n")
                                         : Scripted::exited(0, "");
        if (r.argv.back() == "--help") return Scripted::exited(0, "");
        return Scripted::exited(0, "");
    };
    Graders g(CodeAnswer(answer), s, runner);

    EXPECT_EQ(g.composeConfig(), (ToolOutcome{true, "", std::nullopt}));
    // Copied rather than referenced, because later checks append to seen and may move its
    // elements.
    const Request compose = runner.seen.back();
    const std::string folder = compose.cwd;
    // All three files are passed in one run from one flat folder. The named one keeps compose.yml,
    // deploy/compose.yml becomes xcompose.yml to avoid the clash, and the unnamed third one
    // becomes compose.2.yaml. The profile * includes services that belong to a profile.
    EXPECT_EQ(compose.argv, (std::vector<std::string>{"/t/docker", "compose", "--project-directory", folder, "-f",
                                                      "compose.yml", "-f", "xcompose.yml", "-f", "compose.2.yaml",
                                                      "--profile", "*", "config", "-q"}));
    // TAG and PORT are used by the Compose files but defined nowhere, so they get a filler value.
    // PATH is used in the same way and must keep the tool path instead of being overwritten by the
    // filler.
    EXPECT_EQ(compose.env.at("TAG"), "1");
    EXPECT_EQ(compose.env.at("PORT"), "1");
    EXPECT_EQ(compose.env.at("PATH"), "/t:/usr/bin");
    EXPECT_EQ(compose.env.at("COMPOSE_PROJECT_NAME"), "evalcheck");
    // Docker reads its settings from the scratch folder and not from the user's own. The file
    // written there names the plugin folder, which is how docker can find the compose plugin.
    EXPECT_EQ(compose.env.at("DOCKER_CONFIG"), *g.work() + "/docker-config");
    EXPECT_EQ(testing::readFile(*g.work() + "/docker-config/config.json"),
              "{\"cliPluginsExtraDirs\":[\"" + s.dockerPlugins + "\"]}");
    // A reference into the runner's vector, good until the next run is recorded, so it is used up
    // before the hadolint check below.
    const auto& written = runner.files.back();
    // The entry ../secrets.env is confined in the same way as the AWS file arguments, with ".."
    // turned into "_". The absolute path and the one under $HOME get no file, which leaves three
    // Compose files and this one.
    EXPECT_TRUE(written.count("_/secrets.env"));
    EXPECT_EQ(written.size(), 4u) << "three Compose files and one env file; nothing outside";

    // Both Dockerfiles are checked and one failure fails the whole. The message is the failing
    // run's output without its final line break.
    EXPECT_EQ(g.hadolint(), (ToolOutcome{false, "Dockerfile:2 DL3016 error: Pin versions", std::nullopt}));
    EXPECT_EQ(runner.seen.back().argv,
              (std::vector<std::string>{"/t/hadolint", "--no-color", "--failure-threshold", "error", "Dockerfile"}));
    // Makes hadolint look for its configuration in the run's folder, so settings of the user
    // cannot change the result.
    EXPECT_EQ(runner.seen.back().env.at("XDG_CONFIG_HOME"), runner.seen.back().cwd);

    EXPECT_EQ(g.actionlint(), (ToolOutcome{true, "", std::nullopt}));
    // The empty values switch off the helper programs shellcheck and pyflakes, so the result does
    // not depend on whether they are installed.
    EXPECT_EQ(runner.seen.back().argv,
              (std::vector<std::string>{"/t/actionlint", "-no-color", "-oneline", "-shellcheck=", "-pyflakes="}));
    // The workflow is written to the path given in its first comment line, below the run's folder.
    EXPECT_TRUE(runner.files.back().count(".github/workflows/ci.yml"));
    // actionlint recognizes a project by its .git folder. Directories are not part of the recorded
    // snapshot, so this looks at the disk and has to come before cleanUp.
    EXPECT_TRUE(fs::is_directory(runner.seen.back().cwd + "/.git"));

    // The two identical helm lines give one check.
    ASSERT_EQ(g.helmChecked().size(), 1u);
    const auto& cicd = g.cicdChecked();
    // Three entries: docker-compose, gh pr list and gh issue list. The gh pr list command is
    // written in two blocks and is listed once.
    ASSERT_EQ(cicd.size(), 3u);
    EXPECT_EQ(cicd[0].kind, "docker");
    EXPECT_EQ(cicd[1].kind, "gh");
    // Asks for at least 162 characters, enough for a command cut to 160 and the backticks on both
    // sides.
    EXPECT_EQ(cicd[2].outcome.message.substr(0, 2 + 160).size(), 162u);
    // The command shown in the message is cut to 160 characters: the text up to the search value
    // takes 23, which leaves room for 137 of the 200 letters. The quotes around the value are not
    // shown.
    EXPECT_TRUE(cicd[2].outcome.message.starts_with("`gh issue list --search " + std::string(137, 'q') + "`: "))
        << cicd[2].outcome.message;
    g.cleanUp();
}

}  // namespace
}  // namespace ovrane::checks
