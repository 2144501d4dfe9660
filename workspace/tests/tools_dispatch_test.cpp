/*
 * Calls the workspace tools by name with raw JSON arguments and checks the exact text, trace and
 * failure flag that come back, along with the definitions a model is shown and the project
 * instructions loaded from the roots. Each test that needs files writes them into its own
 * temporary folder and builds the tools over a root inside it, so tests share no files. Argument
 * errors, unknown tool names and locked files are expected as failed outcomes with a message, not
 * as exceptions. The wording is compared in full, so changing a message means changing the
 * expectation here.
 */
#include "fixture.h"
#include "ovrane/workspace/project_instructions.h"

#include <gtest/gtest.h>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;
using PKind = ovrane::ToolDefinition::Parameter::Kind;

namespace {

TEST(WorkspaceTools, LimitsAndDefinitions) {
    WorkspaceLimits limits;
    // The values are given by position. Exchanging two fields that hold the same number, such as
    // the two of 200, would not be noticed here.
    EXPECT_EQ(limits, (WorkspaceLimits{12000, 400, 200, 100, 200, 100, 2000000, 50000}));
    const auto& defs = WorkspaceTools::definitions();
    ASSERT_EQ(defs.size(), 4u);
    std::vector<std::string> names, withChoices, booleans;
    for (const auto& d : defs) {
        names.push_back(d.name);
        for (const auto& p : d.parameters) {
            if (!p.choices.empty()) withChoices.push_back(d.name + "." + p.name);
            if (p.kind == PKind::boolean) booleans.push_back(d.name + "." + p.name);
        }
    }
    // The order counts as well as the names, since the last check of this test reaches grep and
    // its output_mode by index.
    EXPECT_EQ(names, (std::vector<std::string>{"list_dir", "glob", "grep", "read_file"}));
    EXPECT_EQ(withChoices, (std::vector<std::string>{"grep.output_mode"}));
    EXPECT_EQ(booleans, (std::vector<std::string>{"grep.ignore_case"}));
    // What the model reads, word for word.
    struct Row { std::string tool, parameter; PKind kind; bool required; std::string description; };
    // A row with an empty parameter holds the tool's own description; its kind and required flag
    // are only fillers, repeated when the actual rows are built. The 4 tools and their 11
    // parameters make 15 rows.
    const std::vector<Row> expected{
        {"list_dir", "", PKind::string, false, "List the files and folders in a folder the user added. Folders end with /."},
        {"list_dir", "path", PKind::string, false, "Folder to list, relative to the added folder. Use . for the top."},
        {"glob", "", PKind::string, false,
         "Find files by name pattern, such as **/*.tf or src/**/*.swift. Newest first, at most 100."},
        {"glob", "pattern", PKind::string, true, "Glob pattern relative to the added folder."},
        {"glob", "path", PKind::string, false, "Folder to search in. Default: everything added."},
        {"grep", "", PKind::string, false, "Search file contents with a regular expression."},
        {"grep", "pattern", PKind::string, true, "Regular expression to search for."},
        {"grep", "path", PKind::string, false, "File or folder to search in. Default: everything added."},
        {"grep", "glob", PKind::string, false, "Only search files whose path matches this glob, such as *.yaml."},
        {"grep", "output_mode", PKind::string, false,
         "files_with_matches (default), content (matching lines), or count."},
        {"grep", "ignore_case", PKind::boolean, false, "Match without regard to upper and lower case."},
        {"read_file", "", PKind::string, false,
         "Read a text file with line numbers. Long files come back in parts; use offset to go on."},
        {"read_file", "path", PKind::string, true, "File to read, relative to the added folder."},
        {"read_file", "offset", PKind::integer, false, "First line to read, counting from 1."},
        {"read_file", "limit", PKind::integer, false, "How many lines to read."},
    };
    std::vector<Row> actual;
    for (const auto& d : defs) {
        actual.push_back({d.name, "", PKind::string, false, d.description});
        for (const auto& p : d.parameters) actual.push_back({d.name, p.name, p.kind, p.required, p.description});
    }
    // This has to stop the test on a mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(expected[i].tool + "." + expected[i].parameter);
        EXPECT_EQ(actual[i].tool, expected[i].tool);
        EXPECT_EQ(actual[i].parameter, expected[i].parameter);
        EXPECT_EQ(actual[i].kind, expected[i].kind);
        EXPECT_EQ(actual[i].required, expected[i].required);
        EXPECT_EQ(actual[i].description, expected[i].description);
    }
    EXPECT_EQ(defs[2].parameters[3].choices, (std::vector<std::string>{"files_with_matches", "content", "count"}));
}

TEST(WorkspaceTools, Dispatch) {
    TempDir t;
    t.write("r/a.txt", "one\ntwo\nthree\n");
    t.write("r/42/x.txt", "x");
    t.write("r/B.md", "Needle\n");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    // Without a path the top of the root is listed: 42/, a.txt and B.md are the three entries in
    // the trace.
    EXPECT_EQ(call(tools, "list_dir").trace, "목록 . (3개)");
    // A number given where a string is wanted is taken as its text, so 42 finds the folder named
    // 42.
    EXPECT_EQ(call(tools, "list_dir", R"({"path":42})").text, "42/\nx.txt");
    struct Missing { const char* name; const char* args; const char* parameter; };
    // An empty string, an absent key, a null and arguments that are not JSON all end in the same
    // failure, which names the tool and the parameter it lacks.
    for (const auto& m : std::vector<Missing>{{"glob", R"({"pattern":""})", "pattern"},
                                              {"glob", "{}", "pattern"},
                                              {"grep", R"({"pattern":null})", "pattern"},
                                              {"read_file", R"({"path":""})", "path"},
                                              {"read_file", "not json", "path"}})
        EXPECT_EQ(call(tools, m.name, m.args),
                  (ToolOutcome{std::string("Error: ") + m.name + " needs " + m.parameter + ".",
                               std::string(m.name) + ": " + m.parameter + " 없음", true}));
    EXPECT_EQ(call(tools, "read_file", R"({"path":"a.txt","offset":"two","limit":"2"})").trace, "읽기 a.txt 1–2줄 / 3");
    EXPECT_EQ(call(tools, "read_file", R"({"path":"a.txt","offset":2.0})").trace, "읽기 a.txt 2–3줄 / 3");
    // Only the ignored case lets needle find Needle, so the result shows how the string was read:
    // "YES" is true, and "maybe" leaves the search case-sensitive.
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"needle","ignore_case":"YES"})").text, "B.md");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"needle","ignore_case":"maybe"})").text, "No matches for needle.");
    // Mode names are case-sensitive. "Content" is not recognised and gives the default list of
    // files instead of an error.
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"o","output_mode":"Content"})").text, "a.txt");
    // Tool names must match exactly: other capitals, a missing underscore, an empty name and a
    // trailing space are each refused, with the name repeated as it was given.
    for (const char* name : {"List_dir", "readfile", "", "grep "})
        EXPECT_EQ(call(tools, name), (ToolOutcome{"Error: there is no tool named " + std::string(name) + ".",
                                                  "모르는 도구 " + std::string(name), true}));
}

// Secret-looking files are locked in every tool, and never reach the prompt
// through the project instructions.
TEST(WorkspaceTools, DenyTableThroughEveryTool) {
    TempDir t;
    const fs::path r = t.path() / "r";
    const std::vector<std::string> secrets{".env", ".env.local", "id_rsa", "id_rsa.pub", "keys/server.key",
                                           "keys/tls.pem", "credentials", "deploy/credentials.json",
                                           ".aws/credentials", ".kube/config", "home/.kube/config", ".ssh/config"};
    for (const auto& s : secrets) t.write("r/" + s, "SECRET=1\n");
    // The lower-case "secret" keeps this file out of the search for SECRET below, where a hit
    // could then only come from a locked file.
    t.write("r/README.md", "no secret here\n");
    WorkspaceTools tools(workspaceOf({r}));
    for (const auto& s : secrets) {
        SCOPED_TRACE(s);
        // The error text is the same for all four tools. Only the traces differ: read_file and
        // list_dir name the path, grep and glob the pattern.
        const std::string locked = "Error: Locked (a secret-looking file), so OVRANE does not read it: " + s;
        EXPECT_EQ(call(tools, "read_file", "{\"path\":" + quoted(s) + "}"), (ToolOutcome{locked, "읽기 " + s + " — 거절", true}));
        EXPECT_EQ(call(tools, "grep", "{\"pattern\":\"SECRET\",\"path\":" + quoted(s) + "}"),
                  (ToolOutcome{locked, "검색 SECRET — 거절", true}));
        EXPECT_EQ(call(tools, "glob", "{\"pattern\":\"*\",\"path\":" + quoted(s) + "}"),
                  (ToolOutcome{locked, "찾기 * — 거절", true}));
        EXPECT_EQ(call(tools, "list_dir", "{\"path\":" + quoted(s) + "}"), (ToolOutcome{locked, "목록 " + s + " — 거절", true}));
    }
    EXPECT_EQ(call(tools, "glob", R"({"pattern":"**"})").text, "README.md");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"SECRET"})").text, "No matches for SECRET.");
    // A listing shows locked names and marks them, while glob leaves them out. .aws/ and .ssh/ are
    // locked as whole folders; .kube/, deploy/, home/ and keys/ stay open because only files
    // inside them are denied. Sorting ignores case, which puts README.md after keys/.
    EXPECT_EQ(call(tools, "list_dir").text,
              "./\n.aws/  (locked)\n.env  (locked)\n.env.local  (locked)\n.kube/\n.ssh/  (locked)\ncredentials  (locked)\n"
              "deploy/\nhome/\nid_rsa  (locked)\nid_rsa.pub  (locked)\nkeys/\nREADME.md");
    EXPECT_EQ(call(tools, "list_dir", R"({"path":".kube"})").text, ".kube/\nconfig  (locked)");

    // Instruction files: a link to a secret, a FIFO and a locked name are passed over.
    t.write("p/CLAUDE.md", "  Use tabs.  \n");
    // If the link were followed, the text of .env would be loaded as instructions. Passing it over
    // lets CLAUDE.md be used, with the spaces around its text trimmed.
    symlinkTo(r / ".env", t.path() / "p/OVRANE.md");
    EXPECT_EQ(ProjectInstructions::load(workspaceOf({t.path() / "p"})),
              (std::vector<ProjectInstructions::Found>{{"CLAUDE.md", "Use tabs.", false}}));
    // The link has to go first, since mkfifo fails when the name exists. A plain blocking open of
    // a FIFO that has no writer would hang, so load returning at all is part of the check.
    fs::remove(t.path() / "p/OVRANE.md");
    mkfifo((t.path() / "p/OVRANE.md").c_str(), 0600);
    EXPECT_EQ(ProjectInstructions::load(workspaceOf({t.path() / "p"})).at(0).source, "CLAUDE.md");
    t.write("q/OVRANE.md", "top");
    t.write("q/AGENTS.md", "agents");
    // With OVRANE.md denied, the next name in the same root is used; "top" would mean that the
    // rule was not applied.
    EXPECT_EQ(ProjectInstructions::load(workspaceOf({t.path() / "q"}, DenyRules({"OVRANE.md"}))).at(0).text, "agents");
}

TEST(ProjectInstructions, LoadAndBlock) {
    TempDir t;
    // A file with nothing but white space does not count as found, so the search goes on to
    // CLAUDE.md. It ends there: a root gives at most one file, and AGENTS.md is left unread.
    t.write("a/OVRANE.md", " \n\t\n");
    t.write("a/CLAUDE.md", "\nFirst choice is blank.\n");
    t.write("a/AGENTS.md", "not read");
    t.write("b/OVRANE.md", "\u00e9" + std::string(1999, 'x') + "\n\n");  // 2000 characters after trimming
    t.write("c/AGENTS.md", "e\u0301" + std::string(2000, 'y'));         // 2001 characters
    t.write("d/OVRANE.md", std::string(300 * 1024, 'z'));                 // beyond the read cap
    t.write("ignored/OVRANE.md", "read although ignored");
    t.write("ignored/.gitignore", "OVRANE.md\n");
    // A lone \xe9 byte is not valid UTF-8, so this root gives no entry.
    t.write("latin1/OVRANE.md", "caf\xe9");
    t.write("single.md", "file root");
    auto found = ProjectInstructions::load(workspaceOf({t.path() / "a", t.path() / "b", t.path() / "c",
                                                        t.path() / "d", t.path() / "ignored", t.path() / "latin1",
                                                        t.path() / "single.md"}));
    // Seven roots give five entries: latin1 and the root that is itself a file add none.
    ASSERT_EQ(found.size(), 5u);
    // With several roots the source starts with the root's folder name. With a single root, as in
    // the check near the end, it is the bare file name.
    EXPECT_EQ(found[0], (ProjectInstructions::Found{"a/CLAUDE.md", "First choice is blank.", false}));
    EXPECT_FALSE(found[1].cut);
    EXPECT_EQ(found[1].source, "b/OVRANE.md");
    EXPECT_TRUE(found[2].cut);
    EXPECT_EQ(found[2].text, "e\u0301" + std::string(1999, 'y'));
    EXPECT_TRUE(found[3].cut);
    EXPECT_EQ(found[3].text.size(), 2000u);
    EXPECT_EQ(found[4].text, "read although ignored");
    // Entries are joined by an empty line, and the note about the 2000 characters follows only the
    // entry that was cut.
    EXPECT_EQ(ProjectInstructions::block({found[0], found[2]}),
              "[프로젝트 안내: a/CLAUDE.md]\nFirst choice is blank.\n\n[프로젝트 안내: c/AGENTS.md]\ne\u0301" +
                  std::string(1999, 'y') + "\n(앞 2000자만 실었어요)");
    EXPECT_EQ(ProjectInstructions::block({}), "");
    EXPECT_EQ(ProjectInstructions::load(workspaceOf({t.path() / "a"})).at(0).source, "CLAUDE.md");
    EXPECT_TRUE(ProjectInstructions::load(workspaceOf({t.path() / "single.md"})).empty());
}

}  // namespace
