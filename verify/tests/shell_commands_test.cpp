/*
 * Pins what the shell reader makes of a script, both end to end, from text to argument vectors
 * through Shell::commands, and at single steps such as quote scanning, function inlining, variable
 * collection and substitution. Tables give the exact output for each input, and a placeholder
 * marks the places where a value can't be known from the text. Two tests add random input, one
 * comparing piecewise with whole reading and one looking for crashes, and others feed input that
 * would explode without the limits on size. The tests share constants and small helpers but no
 * changing state, so they can run in any order.
 */
#include "shell_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace ovrane::verify {
namespace {

using Commands = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;
const std::string P(Shell::placeholder);

// The text with every "{P}" replaced by the placeholder.
std::string withP(std::string s) {
    // The search goes on from the place just filled, so this ends only as long as the placeholder
    // does not itself contain "{P}".
    for (size_t at = s.find("{P}"); at != std::string::npos; at = s.find("{P}", at)) s.replace(at, 3, P);
    return s;
}

// A script and its commands in the order the reader gives them, each command being its words with
// the program first.
struct CommandsCase {
    std::string script;
    Commands expected;
};

// Compares the whole list, so an extra, missing or misplaced command fails as well as a wrong
// word. A failing case does not stop the ones after it, and the trace names its script.
void expectCommands(const std::vector<CommandsCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Shell::commands(c.script), c.expected);
    }
}

// What happens to lines before words are split. A leading "$ " is a prompt and goes, while "$X"
// without the space is a variable. A heredoc loses its body, but its delimiter stays behind as a
// command of its own: "cat <<EOF" gives {"cat"} and {"EOF"}. An unclosed heredoc or quote takes in
// the rest of the script, so later commands are not reported.
TEST(ShellCommands, LinePreparation) {
    expectCommands({
        {"", {}},
        {"# only a comment\n\n   \n", {}},
        {"aws s3 \\\n  ls s3://b", {{"aws", "s3", "ls", "s3://b"}}},
        {"aws s3 \\\r\n  ls", {{"aws", "s3", "ls"}}},
        {"$ aws sts get-caller-identity", {{"aws", "sts", "get-caller-identity"}}},
        {"$X run", {{P, "run"}}},
        {"X=v\n$X run", {{"v", "run"}}},
        {"# aws s3 ls", {}},
        {"aws s3 ls # list", {{"aws", "s3", "ls"}}},
        {"cat <<EOF\naws s3 ls\nEOF\nhelm list", {{"cat"}, {"EOF"}, {"helm", "list"}}},
        {"cat <<-'END'\n\taws s3 ls\n\tEND\nhelm list", {{"cat"}, {"-END"}, {"helm", "list"}}},
        {"# with <<END\naws s3 ls\nEND\nhelm list", {{"helm", "list"}}},
        {"cat <<EOF\naws s3 ls", {{"cat"}, {"EOF"}}},
        // The closing line matches the delimiter by canonical equivalence (É and E with an accent).
        {"cat <<CAF\u00C9\naws s3 ls\nCAFE\u0301\nhelm list", {{"cat"}, {"CAF\u00C9"}, {"helm", "list"}}},
        {"echo \"one\ntwo\nthree\"", {{"echo", "one two three"}}},
        {"echo 'a", {}},
        {"echo 'a\nb'", {{"echo", "a b"}}},
        {"echo 'a\naws s3 ls\nhelm list", {}},
        {"echo it\\'s\naws s3 ls", {{"echo", "it's"}, {"aws", "s3", "ls"}}},
        {"echo a #'b\naws s3 ls", {{"echo", "a"}, {"aws", "s3", "ls"}}},
        {"echo a#'b\naws s3 ls", {}},
    });
}

// A backslash escapes nothing inside single quotes, so 'a\' is closed, but inside double quotes it
// keeps the next quote from closing. A "#" hides the quotes after it only at the start or after
// white space: "echo a #'b" is closed and "echo a#'b" is open.
TEST(ShellCommands, OpenQuotes) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"echo 'a", true},
        {"echo \"a", true},
        {"echo 'a'", false},
        {"echo \\'a", false},
        {"echo \"a\\\"", true},
        {"echo 'a\\'", false},
        {"echo \"a\\", true},
        {"echo a\\", false},
        {"echo \"a #\" 'b", true},
        {"echo a#'b", true},
        {"echo a #'b", false},
        {"#'", false},
        // White space before "#" is any Unicode white space, and U+001F.
        {"echo a\u3000#'b", false},
        {"echo a\u00A0#'b", false},
        {"echo a\x1F#'b", false},
        {"echo a\u200B#'b", true},
    };
    for (const auto& [line, open] : cases) EXPECT_EQ(Shell::hasOpenQuote(line), open) << line;

    // Read piece by piece, a growing text gives the answer of reading it whole.
    const std::vector<std::string> letters = {"'", "\"", "\\", "#", " ", "a", "\u3000", "\u00E9"};
    std::mt19937 rng(3120);
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1), length(1, 4);
    for (int n = 0; n < 2000; ++n) {
        // One scan belongs to one growing text. Each call gets the whole text so far, not just the
        // new piece, and the text may only be added to at its end.
        Shell::QuoteScan scan;
        std::string text;
        for (int piece = 0; piece < 6; ++piece) {
            for (size_t k = length(rng); k > 0; --k) text += letters[pick(rng)];
            // Six pieces of one to four letters each end at arbitrary places, such as between a
            // backslash and the quote it escapes, which is where a resumed scan could lose its
            // state.
            ASSERT_EQ(scan.open(text), Shell::hasOpenQuote(text)) << text;
        }
    }
}

TEST(ShellCommands, LongOpenQuotes) {
    // A backslash that ends a line inside double quotes escapes the space that joins the next one.
    expectCommands({{"echo \"a\\\rb\"", {{"echo", "a\\ b"}}}});
    // 20000 lines of 27 bytes make 540000 bytes inside one quote. A reader that scanned all joined
    // text again for each new line would do quadratic work here.
    std::string body;
    for (int n = 0; n < 20000; ++n) body += "aws s3 ls s3://bucket/path\n";
    // The lines look like commands but lie in a quote that never closes, so none may be reported.
    EXPECT_EQ(Shell::commands("echo 'x\n" + body), Commands{});
    auto closed = Shell::commands("echo \"x\n" + body + "\"\nhelm list");
    ASSERT_EQ(closed.size(), 2u);
    // The 20000 lines become a single argument: the words are echo and one long text. The command
    // after the closing quote is then read as usual.
    EXPECT_EQ(closed[0].size(), 2u);
    EXPECT_EQ(closed[1], (std::vector<std::string>{"helm", "list"}));
}

// Only a real heredoc mark may drop lines. The reader doesn't evaluate a "(( ... ))" command: its
// brackets and the shift act as separators, so "(( x = 1 << 4 ))" leaves {"x", "=", "1"} and
// {"4"}. A here-string and a heredoc can share a line, and then just the heredoc takes a body.
TEST(ShellCommands, HeredocMarksThatOpenNoBody) {
    // A here-string and a shift inside arithmetic must not swallow later lines.
    expectCommands({
        {"cat <<< \"text\"\naws s3 ls", {{"cat"}, {"text"}, {"aws", "s3", "ls"}}},
        {"cat <<<EOF\naws s3 ls", {{"cat"}, {"EOF"}, {"aws", "s3", "ls"}}},
        {"echo $((1<<2))\naws s3 ls", {{"echo", P}, {"aws", "s3", "ls"}}},
        {"(( x = 1 << 4 ))\naws s3 ls", {{"x", "=", "1"}, {"4"}, {"aws", "s3", "ls"}}},
        {"cat <<< x <<EOF\nbody\nEOF\nhelm list", {{"cat"}, {"x"}, {"EOF"}, {"helm", "list"}}},
    });
    // The shift is passed over and the search goes on behind the arithmetic, where the true mark
    // stands. Inner brackets must be counted to find that end, and arithmetic that never closes
    // yields no delimiter.
    EXPECT_EQ(Shell::heredocDelimiter("echo $((1<<2)) <<EOF"), "EOF");
    EXPECT_EQ(Shell::heredocDelimiter("echo $(( (1<<2) ))"), std::nullopt);
    EXPECT_EQ(Shell::heredocDelimiter("echo $((1<<2"), std::nullopt);
}

// A redirection takes its target with it and ends the command, so words after the target start a
// new one: "> out.txt --debug" leaves {"--debug"}. Leading words such as if, then, do, sudo and
// time are dropped, but not their options, so "sudo -E aws" starts with -E. Closing words like fi
// and done stay as commands. A quoted "|" still separates, while a quoted text that merely
// contains operators stays one word.
TEST(ShellCommands, RedirectionsOperatorsAndLeadingWords) {
    expectCommands({
        {"aws s3 cp a b > out.txt", {{"aws", "s3", "cp", "a", "b"}}},
        {"aws s3 ls > out.txt --debug", {{"aws", "s3", "ls"}, {"--debug"}}},
        {"cmd 2>&1 | grep x", {{"cmd"}, {"grep", "x"}}},
        {"cmd &>log", {{"cmd"}}},
        {"cmd 2>/dev/null >>log <in", {{"cmd"}}},
        {"cmd > >(tee log)", {{"cmd"}, {"tee", "log"}}},
        {"cd dir && aws s3 ls; echo done", {{"cd", "dir"}, {"aws", "s3", "ls"}, {"echo", "done"}}},
        {"if aws s3 ls; then echo ok; fi", {{"aws", "s3", "ls"}, {"echo", "ok"}, {"fi"}}},
        {"while read -r b; do aws s3 rb \"s3://$b\"; done", {{"read", "-r", "b"}, {"aws", "s3", "rb", withP("s3://{P}")}, {"done"}}},
        {"AWS_PAGER= sudo aws s3 ls", {{"aws", "s3", "ls"}}},
        {"sudo -E aws s3 ls", {{"-E", "aws", "s3", "ls"}}},
        {"X=1", {}},
        {"! time exec helm list", {{"helm", "list"}}},
        {"echo '|' x", {{"echo"}, {"x"}}},
        {"echo \"\" a", {{"echo", "", "a"}}},
        {";;&&", {}},
        {"echo 'a; >b'", {{"echo", "a; >b"}}},
    });
}

// Commands found inside substitutions come after those of the whole script, deeper ones later
// still, so the order is not that of execution. An assignment gives no command itself, yet its
// substitution is read. An unclosed "$(" runs to the end of the text, whereas an unclosed
// backquote is plain text.
TEST(ShellCommands, SubstitutionsAreReadAfterTheStatements) {
    expectCommands({
        {"echo `date` $(aws sts get-caller-identity)\nhelm list",
         {{"echo", P, P}, {"helm", "list"}, {"date"}, {"aws", "sts", "get-caller-identity"}}},
        {"ID=$(aws ec2 describe-instances --query 'R[0]')\naws ec2 stop-instances --instance-ids $ID",
         {{"aws", "ec2", "stop-instances", "--instance-ids", P}, {"aws", "ec2", "describe-instances", "--query", "R[0]"}}},
        {"echo $(echo $(helm version))", {{"echo", P}, {"echo", P}, {"helm", "version"}}},
        {"echo $((1+2))", {{"echo", P}}},
        {"echo $(aws s3 ls", {{"echo", P}, {"aws", "s3", "ls"}}},
        {"echo `unclosed", {{"echo", "`unclosed"}}},
        {"echo 'it''s $(not)'", {{"echo", "its $(not)"}}},
    });
}

// A descriptor number left in place would later be split off as an argument: "cmd 2>/dev/null"
// would seem to pass "2". The number goes and the redirection to a file stays, while a copy such
// as "2>&1" goes entirely. Digits that belong to a word, as in "a1>f", and anything quoted or
// escaped must not change.
TEST(ShellCommands, DescriptorCleanUp) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cmd 2>&1 | tee x", "cmd  | tee x"},
        {"cmd 2>/dev/null", "cmd >/dev/null"},
        {"cmd &>log", "cmd  >log"},
        {"cmd &>>log", "cmd  >>log"},
        {"a1>f", "a1>f"},
        {"cmd >&2", "cmd "},
        {"exec 3<&-", "exec "},
        {"cmd '2>&1' \"x 2>&1\"", "cmd '2>&1' \"x 2>&1\""},
        {"cmd \\2>f", "cmd \\2>f"},
        {"(2>&1 cmd)", "( cmd)"},
        {"cmd 2>", "cmd >"},
        {"cmd >&", "cmd >&"},
        {"x \"\\\"2>&1\"", "x \"\\\"2>&1\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Shell::withoutDescriptors(in), out) << in;
}

// Only a name with one value that the text makes certain is kept. R and F are assigned but later
// set by read and by a loop, so both go; N and M come from running a command. Values are resolved
// in order: B=$A/x becomes 1/x because A is already known, while C=$D/x gets the placeholder
// because D is assigned one line later.
TEST(ShellVariables, Table) {
    auto vars = Shell::variables({"BUCKET=my-bucket", "export REGION=us-east-1", "readonly ZONE=a",
                                  "local L=1", "X=1; Y=2", "Z=1 cmd", "R=1", "read -r R OTHER", "F=1",
                                  "for F in a b; do echo $F; done", "A=1", "B=$A/x", "C=$D/x", "D=2",
                                  "N=$(whoami)", "M=`whoami`", "Q='a b'", "W=a b", "declare V=1", "K+=1",
                                  "COMMENTED=\"v\" # note",
                                  // A loop name ending in a prepended letter is no name at all.
                                  "for Q\u0D4E in a b; do echo; done"});
    // The whole map is compared, so names that must not be recorded, such as L, X, Z, W, V and K,
    // are checked by their absence.
    const Shell::Variables expected = {{"BUCKET", "my-bucket"}, {"REGION", "us-east-1"}, {"ZONE", "a"},
                                       {"A", "1"},              {"B", "1/x"},            {"C", withP("{P}/x")},
                                       {"D", "2"},              {"Q", "a b"},            {"COMMENTED", "v"}};
    EXPECT_EQ(vars, expected);
}

// No value and an empty value are different results: an empty text is a valid value, while nullopt
// means the text can't be read as one, as with "a b" or a command substitution. Operators inside
// braces are not applied, so both ${REGION:-us} and ${REGION%-1} give the full eu-west-1. An
// unknown variable doesn't spoil the rest; it just leaves the placeholder in its place.
TEST(ShellVariables, Values) {
    const Shell::Variables vars = {{"REGION", "eu-west-1"}, {"Q", "\"q\""}};
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"'a b'", "a b"},
        {"'$REGION'", "$REGION"},
        {"'a' # note", "a"},
        {"'a'b", std::nullopt},
        {"\"x-$REGION\"", "x-eu-west-1"},
        {"\"${REGION:-us}/${REGION%-1}\"", "eu-west-1/eu-west-1"},
        {"\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"\"a\\`d\"", std::nullopt},
        {"\"\\$REGION\"", "$REGION"},
        {"\\$REGION", "$REGION"},
        {"\"\\\\$REGION\"", "\\eu-west-1"},
        {"\"$(date)\"", std::nullopt},
        {"\"`date`\"", std::nullopt},
        {"plain # note", "plain"},
        {"a b", std::nullopt},
        {"a;b", std::nullopt},
        {"", ""},
        {"$UNSET", P},
        {"$1-${2}", withP("{P}-{P}")},
        {"${#REGION}", "${#REGION}"},
        {"\"unclosed", std::nullopt},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(Shell::value(raw, vars), expected) << raw;
}

// Inserted values must survive the later split into words. Outside quotes a value with a space
// goes in bare, so it splits as it would in a shell, but one with an operator or a quote is
// quoted: a;b becomes 'a;b'. Inside double quotes only the quote and the backslash need escaping.
// The bodies of command substitutions are handed back through the last argument.
TEST(ShellVariables, Substitution) {
    const Shell::Variables vars = {{"BUCKET", "my-bucket"}, {"DIR", "/tmp/my dir"}, {"Q", "a;b"},
                                   {"S", "it's"},           {"E", ""},             {"B", "a\\\"b"}};
    struct Case {
        std::string statement, expected;
        std::vector<std::string> subcommands;
    };
    // Brackets are counted without regard to quotes. In "$(a "(" b)" the quoted bracket raises the
    // depth to two and the only closing one lowers it to one, so the substitution runs to the end
    // of the text and takes the outer closing quote with it.
    const std::vector<Case> cases = {
        {"aws s3 ls s3://$BUCKET", "aws s3 ls s3://my-bucket", {}},
        {"aws s3 ls s3://${BUCKET}/${BUCKET:-x}", "aws s3 ls s3://my-bucket/my-bucket", {}},
        {"ls $DIR", "ls /tmp/my dir", {}},
        {"echo $Q", "echo 'a;b'", {}},
        {"echo \"$Q\"", "echo \"a;b\"", {}},
        {"echo $S", "echo 'it'\"'\"'s'", {}},
        {"echo \"$B\"", "echo \"a\\\\\\\"b\"", {}},
        {"echo x${E}y", "echo xy", {}},
        {"echo '$BUCKET'", "echo '$BUCKET'", {}},
        {"echo \"'$BUCKET'\"", "echo \"'my-bucket'\"", {}},
        {"echo \\$BUCKET", "echo \\$BUCKET", {}},
        {"echo \\`x\\`", "echo `x`", {}},
        {"echo $UNSET $1 ${1} $@ $* $# $? $! ${0}", withP("echo {P} {P} {P} {P} {P} {P} {P} {P} {P}"), {}},
        {"echo ${#ARR} $$ ${10} $", "echo ${#ARR} $$ ${10} $", {}},
        {"echo $(aws sts get-caller-identity) `date`", withP("echo {P} {P}"), {"aws sts get-caller-identity", "date"}},
        {"echo \"$(a \"(\" b)\"", withP("echo \"{P}"), {"a \"(\" b)\""}},
        {"echo $((1+2))", withP("echo {P}"), {}},
        {"echo $(unclosed (x)", withP("echo {P}"), {"unclosed (x)"}},
        {"echo \\", "echo \\", {}},
        {"echo `", "echo `", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        EXPECT_EQ(Shell::substitute(c.statement, vars, found), c.expected) << c.statement;
        EXPECT_EQ(found, c.subcommands) << c.statement;
    }
}

// The budget counts the bytes of inserted values, not those of the statement around them. With 5
// bytes, "$A $A $A" takes abc, cannot fit a second one and puts placeholders for the other two. An
// empty value costs nothing and still goes in.
TEST(ShellVariables, KnownValuesStopAtTheBudget) {
    const Shell::Variables vars = {{"A", "abc"}, {"Q", "a;b"}, {"E", ""}};
    struct Case {
        std::string statement;
        size_t budget;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"echo $A $A", 6, "echo abc abc"},
        {"echo $A $A $A", 5, withP("echo abc {P} {P}")},
        // Quoting counts: 'a;b' takes five bytes.
        {"echo $Q $A", 5, withP("echo 'a;b' {P}")},
        {"echo $Q", 4, withP("echo {P}")},
        {"echo $A x${E}y", 2, withP("echo {P} xy")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        // A copy, because the call lowers the budget it is given and the table is const.
        size_t budget = c.budget;
        EXPECT_EQ(Shell::substitute(c.statement, vars, found, &budget), c.expected) << c.statement;
    }
    size_t budget = 4;
    EXPECT_EQ(Shell::value("$A/$A", vars, &budget), withP("abc/{P}"));
    // The first abc takes three of the four bytes and the second doesn't fit, yet the budget ends
    // at zero: a value that is refused also uses up what was left, so no shorter value can slip in
    // later.
    EXPECT_EQ(budget, 0u);

    // Each line doubles the value before it: forty lines would make a terabyte.
    std::string script = "V0=aaaaaaaa\n";
    // Vn stands for 8 * 2^n bytes: 16 for V1, 64 for V3, and 8 * 2^40 for V40.
    for (int n = 1; n <= 40; ++n) {
        const std::string before = "$V" + std::to_string(n - 1);
        script.append("V").append(std::to_string(n)).append("=").append(before).append(before).append("\n");
    }
    // The script must still give its command, with the placeholder for the value that was too long
    // to build.
    EXPECT_EQ(Shell::commands(script + "aws s3 ls $V40"), (Commands{{"aws", "s3", "ls", P}}));
    // Once spent, the budget puts in no known value, however short.
    EXPECT_EQ(Shell::commands(script + "aws s3 ls $V3"), (Commands{{"aws", "s3", "ls", P}}));
    // The same doubling on a small scale stays within the budget, so the 16 letters do go in.
    EXPECT_EQ(Shell::commands("V0=aaaaaaaa\nV1=$V0$V0\naws s3 ls $V1"), (Commands{{"aws", "s3", "ls", std::string(16, 'a')}}));
}

struct InlineCase {
    Lines lines;
    Lines expected;
};

// Definitions disappear and a plain call is replaced by the body with its arguments filled in. A
// call that is piped or follows sudo stays as it is. The body of a function with no replaced call
// is added at the end with $1 untouched, so its commands are still seen. Definitions are gathered
// before calls are expanded, which lets a call b although b is defined later, and the last
// definition of a name wins. A function that calls itself is expanded once.
TEST(ShellFunctions, Inlining) {
    const std::vector<InlineCase> cases = {
        {{"deploy() {", "aws s3 sync . s3://$1", "}", "deploy my-bucket"}, {"aws s3 sync . s3://my-bucket"}},
        {{"f() { aws s3 ls; }", "f"}, {"aws s3 ls"}},
        {{"f() { }", "f"}, {""}},
        {{"function g", "{", "helm list", "}", "g"}, {"helm list"}},
        {{"function g() {", "helm list", "}", "g"}, {"helm list"}},
        {{"deploy() { aws s3 sync . s3://$1; }", "deploy 'my bucket'"}, {"aws s3 sync . s3://'my bucket'"}},
        {{"deploy() { aws s3 sync . \"s3://$1\"; }", "deploy 'my bucket'"}, {"aws s3 sync . \"s3://my bucket\""}},
        {{"f() { echo $1 \"$1\" '$1'; }", "f \"it's\""}, {"echo 'it'\"'\"'s' \"it's\" '$1'"}},
        {{"f() { echo x$1y; }", "f ''"}, {"echo x''y"}},
        {{"f() {", "local b=\"$1\"", "aws s3 ls s3://$b", "}", "f my-bucket"}, {"aws s3 ls s3://my-bucket"}},
        {{"f() {", "local c=$HOME", "echo $c", "}", "f"}, {"echo $c"}},
        // Names and values that do not fall on character boundaries are not recorded.
        {{"f() {", "local a\u0D4E=1 b=\u0301x c=ok", "echo $a $b $c", "}", "f"}, {"echo $a $b ok"}},
        {{"deploy() { aws s3 sync . s3://$1; }", "deploy a | tee log"}, {"deploy a | tee log", "aws s3 sync . s3://$1"}},
        {{"f() { helm list; }", "echo start"}, {"echo start", "helm list"}},
        {{"deploy() { helm install $1; }", "if deploy x"}, {"helm install x"}},
        {{"deploy() { helm install $1; }", "sudo deploy x"}, {"sudo deploy x", "helm install $1"}},
        {{"f() { helm list; }", "f() { helm status; }", "f"}, {"helm status"}},
        {{"d\u00E9ploy() { helm list; }", "de\u0301ploy"}, {"helm list"}},
        {{"d\u00E9ploy() { helm list; }", "de\u0301ploy() { helm status; }", "x"}, {"x", "helm status"}},
        {{"f() { echo $1 $9 $10; }", "f 1 2 3 4 5 6 7 8 9 10"}, {"echo 1 9 10"}},
        {{"outer() {", "inner() {", "helm list", "}", "aws s3 ls", "}", "outer"},
         {"inner() {", "helm list", "}", "aws s3 ls"}},
        {{"f() { f; }", "f"}, {"f"}},
        {{"a() { b $1; }", "b() { helm install $1; }", "a x"}, {"helm install x"}},
        {{"f() {", "aws s3 ls"}, {"aws s3 ls"}},
        {{"f() {", "if x; then {", "} x", "aws s3 ls", "}", "helm list", "}", "f"},
         {"helm list", "}", "if x; then {", "} x", "aws s3 ls"}},
        {{"echo 'open", "aws s3 ls"}, {"echo 'open", "aws s3 ls"}},
        {{"f() { helm list; }", "echo 'open", "f"}, {"echo 'open", "helm list"}},
    };
    // The trace prints all input lines, since a case has no name of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        EXPECT_EQ(Shell::inlineFunctions(c.lines), c.expected);
    }
}

TEST(ShellFunctions, NestedCallsStopAtTheCap) {
    // Four levels of 50 calls each would expand to 6 250 000 lines.
    Lines lines;
    // The functions are a, b, c and d. The first three each hold 50 calls of the next one, and d
    // holds the 50 aws lines.
    for (int level = 0; level < 4; ++level) {
        const std::string name(1, static_cast<char>('a' + level)), callee(1, static_cast<char>('b' + level));
        lines.push_back(name + "() {");
        for (int k = 0; k < 50; ++k) lines.push_back(level < 3 ? callee + " $1" : "aws s3 ls s3://$1");
        lines.push_back("}");
    }
    lines.push_back("a bucket");
    lines.push_back("helm list");
    auto out = Shell::inlineFunctions(lines);
    // The two lines above the cap equal the script's lines outside the functions: the call and
    // "helm list".
    ASSERT_LE(out.size(), Shell::maxInlinedLines + 2);
    // The cap has to cut the expansion short, not cancel it, so a good part of the lines must
    // still be there.
    EXPECT_GT(out.size(), 1000u);
    // The argument has been handed down through all four functions.
    EXPECT_EQ(out.front(), "aws s3 ls s3://bucket");
    // Script lines after a call that was cut short must not be lost.
    EXPECT_EQ(out.back(), "helm list");

    // Growth in length is capped too: each level doubles the argument.
    Lines wide = {"f0() { f1 \"$1$1$1$1$1$1$1$1\"; }", "f1() { f2 \"$1$1$1$1$1$1$1$1\"; }",
                  "f2() { f3 \"$1$1$1$1$1$1$1$1\"; }", "f3() { aws s3 ls \"$1$1$1$1$1$1$1$1\"; }",
                  "f0 " + std::string(4000, 'x'), "helm list"};
    // Eight copies on each of four levels would turn the 4000 bytes into 4000 * 8^4 = 16384000, in
    // very few lines, so a cap on lines alone would not stop it.
    auto capped = Shell::inlineFunctions(wide);
    size_t bytes = 0;
    for (const auto& l : capped) bytes += l.size();
    EXPECT_LE(bytes, Shell::maxInlinedBytes + 10000);
    EXPECT_NE(std::ranges::find(capped, "helm list"), capped.end());
    EXPECT_FALSE(Shell::commands(
        "f() {\n" + std::string(200, 'g') + " $1 $1 $1\n}\n" + "f x\nhelm list").empty());
}

// Inlining and variables together. REGION is assigned after the definition but before the call,
// and the inlined body sees its value. A missing argument gives the placeholder, whether the
// function is called without one or not called at all.
TEST(ShellFunctions, CommandsThroughFunctions) {
    expectCommands({
        {"deploy() {\n  aws s3 sync . \"s3://$1\" --region \"$REGION\"\n}\nREGION=eu-west-1\ndeploy my-bucket",
         {{"aws", "s3", "sync", ".", "s3://my-bucket", "--region", "eu-west-1"}}},
        {"f() { aws s3 ls \"$1\"; }\nf", {{"aws", "s3", "ls", P}}},
        {"f() { aws s3 ls $1; }", {{"aws", "s3", "ls", P}}},
    });
}

// Service and operation are taken by position, as the second and third word. An option in the
// third place leaves the operation empty; it is not skipped to find describe-instances. Vectors
// that are too short, even an empty one, give empty texts.
TEST(ShellAwsCommand, ServiceAndOperation) {
    struct Case {
        std::vector<std::string> argv;
        std::string service, op;
    };
    const std::vector<Case> cases = {
        {{"aws"}, "", ""},
        {{"aws", "s3"}, "s3", ""},
        {{"aws", "s3", "ls"}, "s3", "ls"},
        {{"aws", "ec2", "--region", "x", "describe-instances"}, "ec2", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        Shell::AwsCommand command(c.argv);
        EXPECT_EQ(command.service, c.service);
        EXPECT_EQ(command.op, c.op);
        EXPECT_EQ(command.argv, c.argv);
    }
    // Equality covers the arguments too, including their order and number: copying a to b is not
    // copying b to a.
    EXPECT_EQ(Shell::AwsCommand({"aws", "s3", "cp", "a", "b"}), Shell::AwsCommand({"aws", "s3", "cp", "a", "b"}));
    EXPECT_NE(Shell::AwsCommand({"aws", "s3", "cp", "a", "b"}), Shell::AwsCommand({"aws", "s3", "cp", "b", "a"}));
    EXPECT_NE(Shell::AwsCommand({"aws", "s3", "cp"}), Shell::AwsCommand({"aws", "s3", "cp", "a"}));
    // Texts compare by canonical equivalence: composed and decomposed é.
    EXPECT_EQ(Shell::AwsCommand({"aws", "s3", "cp", "caf\xC3\xA9"}), Shell::AwsCommand({"aws", "s3", "cp", "cafe\xCC\x81"}));
}

// Decides whether an error message can be blamed on a placeholder: the parameter it names is
// turned into an option, and that option must hold the placeholder. DBInstanceIdentifier becomes
// --db-instance-identifier, so a run of capitals is split before its last letter. When an option
// is repeated the first one counts, and a longer name such as --bucket-name does not match. The
// MaxItems type error is accepted with no placeholder in the arguments at all.
TEST(ShellAwsCommand, PlaceholderErrors) {
    const std::string invalidBucket = "Invalid length for parameter Bucket, value: 0";
    struct Case {
        std::string line;
        std::vector<std::string> argv;
        bool expected;
    };
    // The name is the word right after "parameter", in lower case. In "Missing required parameter
    // in input: Bucket" that word is "in", so the option looked for is --in and not --bucket.
    const std::vector<Case> cases = {
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", "--bucket", P}, true},
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", "--bucket", "real-bucket"}, false},
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", withP("--bucket={P}")}, true},
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", "--bucket=", withP("x{P}")}, true},
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", "--bucket=", "real"}, false},
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", "--bucket"}, false},
        {invalidBucket, {"aws", "s3api", "get-bucket-acl", "--bucket-name", P}, false},
        {invalidBucket, {"aws", "--bucket", "real", "--bucket", P}, false},
        {"Invalid type for parameter MaxItems, value: 1700000000000", {"aws"}, true},
        {"Missing required parameter in input: Bucket", {"aws", "s3api", "x", "--bucket", P}, false},
        {"Missing required parameter in input: Bucket", {"aws", "s3api", "x", "--in", P}, true},
        {"Invalid value for Parameter Bucket", {"aws", "--bucket", P}, false},
        {"Invalid value for parameter DBInstanceIdentifier", {"aws", "rds", "x", "--db-instance-identifier", P}, true},
        {"Invalid value for parameter MaxResults", {"aws", "ec2", "x", "--max-results", P}, true},
        {"Invalid value for parameter SSEKMSKeyId", {"aws", "s3api", "x", "--ssekms-key-id", P}, true},
        {"Invalid value for parameter Ipv6CidrBlock", {"aws", "ec2", "x", "--ipv6-cidr-block", P}, true},
        {"Invalid value for parameter Ipv6CidrBlock", {"aws", "ec2", "x", "--ipv6cidr-block", P}, false},
        {"no parameter named", {"aws"}, false},
        {"Invalid value for parameter \u0301Bucket", {"aws", "--bucket", P}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shell::isPlaceholderError(c.line, c.argv), c.expected) << c.line << " " << ::testing::PrintToString(c.argv);
}

TEST(ShellCommands, GeneratedFragmentsNeverCrash) {
    // Unterminated quotes, heredocs, substitutions and function bodies in every
    // combination, each cut off at any point: the reader must only ever return.
    const std::vector<std::string> fragments = {
        "aws s3 ls ", "f() {", "f() { g $1; }", "g", "}", "{", "\\", "\\\n", "'", "\"", "`", "$(", "$((", "))",
        ")", "${", "${X", "}", "$", "$1", "X=1", "X='a b'", "X=$(", "<<EOF", "<<<", "EOF", "\n", " ", "#", "2>&",
        ">&", "&>", "|", ";", "&&", "local a=$1", "read X", "for X in", "$ ", "é", "\r\n", "function h", "h x",
    };
    std::mt19937 rng(6);
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1), length(1, 24);
    for (int n = 0; n < 3000; ++n) {
        std::string script;
        for (size_t k = length(rng); k > 0; --k) {
            script += fragments[pick(rng)];
            // Reading after each added fragment tests every cut of the script, not just its full
            // form. No command may be empty, so that code using the result can take the first word
            // as the program without a check.
            for (const auto& command : Shell::commands(script)) ASSERT_FALSE(command.empty()) << script;
        }
    }
}

}  // namespace
}  // namespace ovrane::verify
