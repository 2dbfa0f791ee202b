#include "nsPromptAnswers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "nsError.h"

namespace {

using Kind = nsPromptAnswer::Kind;

// One input text and the fields its single answer must have. A kind that carries no number expects
// 0, and one that carries no text expects an empty string.
struct ParseCase {
  const char* text;
  Kind kind;
  PRInt32 number;
  const char* value;
  // A password line, and the second field of a login line, are expected here and not in value, so
  // the secret stays apart from ordinary text.
  const char* secret;
  // Three states: -1 when the line has no check field, 0 for "unchecked" and 1 for "checked".
  PRInt8 check;
};

class PromptAnswerParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PromptAnswerParse, ReadsOneLine) {
  const ParseCase& c = GetParam();
  std::vector<nsPromptAnswer> out;
  std::string error;
  ASSERT_TRUE(NS_ParsePromptAnswers(c.text, out, error)) << error;
  // Stops the test before out[0] is read if nothing was parsed. In the case with a comment and
  // blank lines it also proves that those lines yield no answer of their own.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, c.kind);
  EXPECT_EQ(out[0].number, c.number);
  EXPECT_EQ(out[0].text, c.value);
  EXPECT_EQ(out[0].secret.View(), c.secret);
  EXPECT_EQ(out[0].check, c.check);
}

// The cases fix what is kept and what is dropped. "confirm\t0\r\n" loses its line ending, " s3
// cr3t " keeps both outer spaces, and "pw#1" keeps its '#', since a comment is recognised at the
// start of a line and not inside a field.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptAnswerParse,
    testing::Values(ParseCase{"alert", Kind::eAlert, 0, "", "", -1},
                    ParseCase{"confirm\t1", Kind::eConfirm, 1, "", "", -1},
                    ParseCase{"confirm\t0\r\n", Kind::eConfirm, 0, "", "", -1},
                    ParseCase{"button\t2", Kind::eButton, 2, "", "", -1},
                    ParseCase{"prompt\thello world", Kind::ePrompt, 0, "hello world", "", -1},
                    ParseCase{"prompt", Kind::ePrompt, 0, "", "", -1},
                    ParseCase{"password\t s3 cr3t ", Kind::ePassword, 0, "", " s3 cr3t ", -1},
                    ParseCase{"password\t", Kind::ePassword, 0, "", "", -1},
                    ParseCase{"password", Kind::ePassword, 0, "", "", -1},
                    ParseCase{"login\tbob\tpw#1", Kind::eLogin, 0, "bob", "pw#1", -1},
                    ParseCase{"select\t12", Kind::eSelect, 12, "", "", -1},
                    ParseCase{"cancel", Kind::eCancel, 0, "", "", -1},
                    ParseCase{"confirm\t1\tchecked", Kind::eConfirm, 1, "", "", 1},
                    ParseCase{"alert\tunchecked", Kind::eAlert, 0, "", "", 0},
                    // One value field: the word is the value, not the check box.
                    ParseCase{"prompt\tchecked", Kind::ePrompt, 0, "checked", "", -1},
                    ParseCase{"prompt\tx\tunchecked", Kind::ePrompt, 0, "x", "", 0},
                    ParseCase{"# comment\n\n\r\npassword\tp", Kind::ePassword, 0, "", "p", -1}));

TEST(PromptAnswerParse, BlankOnlyLineIsNotSkipped) {
  // Only truly empty lines are skipped; "  " is an unknown kind, so a
  // stray space cannot silently shift every later answer.
  std::vector<nsPromptAnswer> out;
  std::string error;
  EXPECT_FALSE(NS_ParsePromptAnswers("  \n", out, error));
}

// The error text is compared whole, so both the line number and the wording are part of what
// callers can rely on.
struct BadCase {
  const char* text;
  const char* error;
};

class PromptAnswerParseError : public testing::TestWithParam<BadCase> {};

TEST_P(PromptAnswerParseError, NamesTheLine) {
  std::vector<nsPromptAnswer> out;
  std::string error;
  EXPECT_FALSE(NS_ParsePromptAnswers(GetParam().text, out, error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_TRUE(out.empty());
}

// Comment and empty lines count towards the line number: alert is 1, "# c" is 2, the empty line is
// 3 and "confirm\t2" is 4. A field that is absent gives "missing field", while one that is present
// but empty gives "bad number". Only one trailing check word is taken off, so a second one is a
// field too many.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptAnswerParseError,
    testing::Values(BadCase{"bogus", "answers line 1: unknown answer kind"},
                    BadCase{"Confirm\t1", "answers line 1: unknown answer kind"},
                    BadCase{"alert\n# c\n\nconfirm\t2", "answers line 4: bad number"},
                    BadCase{"confirm", "answers line 1: missing field"},
                    BadCase{"confirm\t", "answers line 1: bad number"},
                    BadCase{"button\t3", "answers line 1: bad number"},
                    BadCase{"button\t-1", "answers line 1: bad number"},
                    BadCase{"select\t1x", "answers line 1: bad number"},
                    BadCase{"select\t99999999999", "answers line 1: bad number"},
                    BadCase{"login\tbob", "answers line 1: missing field"},
                    BadCase{"alert\textra", "answers line 1: too many fields"},
                    BadCase{"password\ta\tb", "answers line 1: too many fields"},
                    BadCase{"password\ta\tchecked\tchecked", "answers line 1: too many fields"}));

// Builds a request without touching its check box fields; a test that needs a box sets them on the
// returned object.
nsPromptRequest Request(Kind aKind, std::vector<std::string> aChoices = {}) {
  nsPromptRequest r;
  r.kind = aKind;
  r.title = "Title";
  r.text = "Question?";
  r.choices = std::move(aChoices);
  return r;
}

// Whether the bytes of an object hold aText or its tail (a move out of a
// small-string buffer leaves all but the first byte).
template <typename T>
bool Holds(const T& aObject, std::string_view aText) {
  // Searches the object's own bytes, not a heap block it points to, which is how a leftover in an
  // inline buffer is found. For "pw4u" it looks for "pw4u" and then "w4u". aText needs at least
  // two characters: substr(1) throws on an empty text, and an empty tail would match anywhere.
  const void* bytes = &aObject;
  std::string_view tail = aText.substr(1);
  return memmem(bytes, sizeof(T), aText.data(), aText.size()) ||
         memmem(bytes, sizeof(T), tail.data(), tail.size());
}

// A short password moved out of the answers table or a reply takes its
// block along and leaves no byte of it behind in the object it left.
TEST(PromptAnswerSecrets, MovesLeaveNoCopy) {
  std::vector<nsPromptAnswer> parsed;
  std::string error;
  ASSERT_TRUE(NS_ParsePromptAnswers("password\tpw4u\nlogin\tme\tsh0rt\n", parsed, error)) << error;
  ASSERT_EQ(parsed.size(), 2u);
  for (nsPromptAnswer& answer : parsed) {
    // Copied first, because the view points into the block that is about to change owner.
    std::string password(answer.secret.View());
    // The address identifies the block: if it is the same after each move, the secret was handed
    // on and not duplicated.
    const char* block = answer.secret.Data();
    nsPromptAnswer taken = std::move(answer);
    EXPECT_EQ(taken.secret.Data(), block) << password;
    EXPECT_EQ(taken.secret.View(), password);
    EXPECT_FALSE(Holds(answer, password)) << password;

    nsPromptReply reply;
    reply.secret = std::move(taken.secret);
    EXPECT_FALSE(Holds(taken, password)) << password;
    nsPromptReply moved = std::move(reply);
    EXPECT_EQ(moved.secret.Data(), block) << password;
    EXPECT_FALSE(Holds(reply, password)) << password;
  }
}


class PromptAnswersScript : public testing::Test {
 protected:
  // With no terminal to fall back on, a request that the script cannot answer has to cancel
  // instead of waiting for keys.
  void SetUp() override { mAnswers.SetTerminal(-1, -1); }
  void Load(const char* aText) {
    std::string error;
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on with
    // whatever answers were loaded before.
    ASSERT_EQ(mAnswers.SetAnswersText(aText, &error), NS_OK) << error;
  }
  // Each call starts from a new reply, so values of an earlier dialog cannot show up in a later
  // one. aCheck is the state of the check box before the dialog.
  nsPromptReply Ask(const nsPromptRequest& aRequest, bool aCheck = false) {
    nsPromptReply reply;
    mAnswers.Answer(aRequest, aCheck, reply);
    return reply;
  }
  nsPromptAnswers mAnswers;
};

TEST_F(PromptAnswersScript, TakesAnswersInOrderThenCancels) {
  Load("password\tfirst\nconfirm\t1\nconfirm\t0\nprompt\ttyped\n");
  EXPECT_EQ(mAnswers.AnswersLeft(), 4u);
  nsPromptReply r = Ask(Request(Kind::ePassword));
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(r.secret.View(), "first");
  EXPECT_TRUE(Ask(Request(Kind::eConfirm)).confirmed);
  EXPECT_FALSE(Ask(Request(Kind::eConfirm)).confirmed);
  r = Ask(Request(Kind::ePrompt));
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(r.value, "typed");
  EXPECT_EQ(mAnswers.AnswersLeft(), 0u);
  // Exhausted: cancelled, and never some default.
  r = Ask(Request(Kind::ePassword));
  EXPECT_FALSE(r.confirmed);
  EXPECT_EQ(r.secret.View(), "");
}

// The password request meets the confirm line, which is used up although it does not fit: the
// count falls from 2 to 1. The next password request therefore gets "right" and the script does
// not stay stuck on the bad line.
TEST_F(PromptAnswersScript, MismatchedLineIsUsedUpAndCancels) {
  Load("confirm\t1\npassword\tright\n");
  EXPECT_FALSE(Ask(Request(Kind::ePassword)).confirmed);
  EXPECT_EQ(mAnswers.AnswersLeft(), 1u);
  nsPromptReply r = Ask(Request(Kind::ePassword));
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(r.secret.View(), "right");
}

// A cancel line fits a login as well as a confirm request. The login line at the end shows that
// each of the two cancels used up exactly one line.
TEST_F(PromptAnswersScript, CancelLineCancelsWhateverComes) {
  Load("cancel\ncancel\nlogin\tu\tp\n");
  EXPECT_FALSE(Ask(Request(Kind::eLogin)).confirmed);
  EXPECT_FALSE(Ask(Request(Kind::eConfirm)).confirmed);
  nsPromptReply r = Ask(Request(Kind::eLogin));
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(r.value, "u");
  EXPECT_EQ(r.secret.View(), "p");
}

TEST_F(PromptAnswersScript, AlertsTakeOnlyAlertLines) {
  Load("alert\ncancel\npassword\tx\n");
  Ask(Request(Kind::eAlert));
  EXPECT_EQ(mAnswers.AnswersLeft(), 2u);
  // The next line is no alert line: the alert takes nothing.
  Ask(Request(Kind::eAlert));
  EXPECT_EQ(mAnswers.AnswersLeft(), 2u);
  // The cancel line that the second alert left in place is taken by this password request, so the
  // next one reaches "x".
  EXPECT_FALSE(Ask(Request(Kind::ePassword)).confirmed);
  EXPECT_EQ(Ask(Request(Kind::ePassword)).secret.View(), "x");
}

TEST_F(PromptAnswersScript, ButtonsAndIndexesMustExist) {
  Load("button\t2\nbutton\t1\nselect\t3\nselect\t2\n");
  // The empty third title stands for a button that is not shown. "button\t2" parses, but this
  // dialog has no such button, so the request is cancelled and its line is used up.
  std::vector<std::string> yesNo = {"Yes", "No", ""};
  EXPECT_FALSE(Ask(Request(Kind::eButton, yesNo)).confirmed);
  nsPromptReply r = Ask(Request(Kind::eButton, yesNo));
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(r.number, 1);
  // Indexes start at 0: with three entries 3 is one past the end and cancels, while 2 picks "c".
  std::vector<std::string> list = {"a", "b", "c"};
  EXPECT_FALSE(Ask(Request(Kind::eSelect, list)).confirmed);
  r = Ask(Request(Kind::eSelect, list));
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(r.number, 2);
}

TEST_F(PromptAnswersScript, CheckFieldSetsShownCheckBoxOnly) {
  // Line by line: false becomes true, true becomes false, a dialog without a box ignores "checked"
  // and stays false, and a line without a check field leaves true as it was.
  Load("confirm\t1\tchecked\nconfirm\t1\tunchecked\nconfirm\t1\tchecked\nconfirm\t1\n");
  nsPromptRequest withBox = Request(Kind::eConfirm);
  withBox.hasCheck = true;
  withBox.checkMsg = "Remember";
  EXPECT_TRUE(Ask(withBox, false).checkState);
  EXPECT_FALSE(Ask(withBox, true).checkState);
  EXPECT_FALSE(Ask(Request(Kind::eConfirm), false).checkState);
  EXPECT_TRUE(Ask(withBox, true).checkState);  // not given: as it was
}

TEST_F(PromptAnswersScript, FileLoadingKeepsStateOnFailure) {
  // The process id keeps test runs that go on at the same time out of each other's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ov-answers-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path good = dir / "good.txt";
  std::filesystem::path bad = dir / "bad.txt";
  // The temporary stream is closed at the end of the statement, so the text is on disk before it
  // is loaded below.
  std::ofstream(good) << "password\tfromfile\n";
  // The first line is valid and the second is not, so a loader that stored answers while still
  // parsing would be caught by the count below.
  std::ofstream(bad) << "password\tx\nwhat\n";

  std::string error;
  EXPECT_EQ(mAnswers.SetAnswersFile(good.c_str(), &error), NS_OK) << error;
  EXPECT_TRUE(mAnswers.HasAnswersFile());
  EXPECT_EQ(mAnswers.SetAnswersFile(bad.c_str(), &error), NS_ERROR_FAILURE);
  EXPECT_EQ(error, "answers line 2: unknown answer kind");
  EXPECT_EQ(mAnswers.SetAnswersFile((dir / "missing.txt").c_str(), &error), NS_ERROR_FILE_NOT_FOUND);
  // After a file that does not parse and one that does not exist, the single answer from good.txt
  // is still waiting.
  EXPECT_EQ(mAnswers.AnswersLeft(), 1u);
  EXPECT_EQ(Ask(Request(Kind::ePassword)).secret.View(), "fromfile");

  // A null path unloads the answers and counts as success.
  EXPECT_EQ(mAnswers.SetAnswersFile(nullptr), NS_OK);
  EXPECT_FALSE(mAnswers.HasAnswersFile());
  std::filesystem::remove_all(dir);
}

// A file of one bare line is one password; anything else is a script.
TEST_F(PromptAnswersScript, AFileOfOneBareLineIsThePassword) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ov-bare-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* text;
    nsresult result;
    const char* password;  // the first password dialog's answer; null: cancelled
    size_t left;           // answers loaded
  };
  const Case cases[] = {
      {"alice-secret\n", NS_OK, "alice-secret", 1},
      {"alice-secret", NS_OK, "alice-secret", 1},
      {"with space\r\n", NS_OK, "with space", 1},
      // A kind word alone stays that kind.
      {"cancel\n", NS_OK, nullptr, 1},
      {"password\n", NS_OK, "", 1},
      // A comment is no password; two bare lines are a script with errors.
      {"# note\n", NS_OK, nullptr, 0},
      {"one\ntwo\n", NS_ERROR_FAILURE, nullptr, 0},
      {"password\tx\nbare\n", NS_ERROR_FAILURE, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::filesystem::path file = dir / "answers";
    std::ofstream(file, std::ios::trunc) << c.text;
    mAnswers.SetAnswersFile(nullptr);
    std::string error;
    EXPECT_EQ(mAnswers.SetAnswersFile(file.c_str(), &error), c.result) << error;
    if (NS_FAILED(c.result)) continue;
    EXPECT_EQ(mAnswers.AnswersLeft(), c.left);
    nsPromptReply reply = Ask(Request(Kind::ePassword));
    EXPECT_EQ(bool(reply.confirmed), c.password != nullptr);
    if (c.password) {
      EXPECT_EQ(reply.secret.View(), c.password);
    }
  }
  mAnswers.SetAnswersFile(nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(PromptAnswersScript, NoFileAndNoTerminalCancels) {
  // Input that is a pipe, not a terminal: nothing is read from it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Two plausible answers of 2 and 7 bytes. If the pipe were read as if it were a terminal, the
  // confirm request would succeed with "y".
  ASSERT_EQ(write(fds[1], "y\nsecret\n", 9), 9);
  mAnswers.SetTerminal(fds[0], fds[1]);
  EXPECT_FALSE(Ask(Request(Kind::eConfirm)).confirmed);
  EXPECT_FALSE(Ask(Request(Kind::ePassword)).confirmed);
  // Larger than the 9 bytes written, and the pipe's other end was given as the output. A prompt
  // printed into it would therefore raise the count above 9, just as consumed input would lower
  // it.
  char buf[16];
  EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 9);
  close(fds[0]);
  close(fds[1]);
}

// A real pseudo-terminal plays the user.
class PromptAnswersTerminal : public testing::Test {
 protected:
  void SetUp() override {
    // The slave end is a true terminal and serves the dialog as both input and output. The master
    // end shows what the dialog prints and takes the keys.
    ASSERT_EQ(openpty(&mMaster, &mSlave, nullptr, nullptr, nullptr), 0);
    mAnswers.SetTerminal(mSlave, mSlave);
  }
  void TearDown() override {
    close(mMaster);
    close(mSlave);
  }
  // Reads what the terminal shows until aUntil appears or time is up.
  std::string ReadUntil(const std::string& aUntil, int aMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    // mScreen keeps what earlier calls read, so a text that was already shown ends the wait at
    // once. Clear it before waiting for the same prompt a second time.
    while (mScreen.find(aUntil) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{mMaster, POLLIN, 0};
      // Short waits of 50 ms let the loop look at the deadline again even when the terminal stays
      // silent.
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = read(mMaster, buf, sizeof(buf));
      if (n > 0) mScreen.append(buf, size_t(n));
    }
    return mScreen;
  }
  void Type(const char* aKeys) { ASSERT_EQ(write(mMaster, aKeys, strlen(aKeys)), ssize_t(strlen(aKeys))); }

  nsPromptAnswers mAnswers;
  int mMaster = -1;
  int mSlave = -1;
  std::string mScreen;
};

TEST_F(PromptAnswersTerminal, PasswordIsReadWithoutEcho) {
  nsPromptReply reply;
  // Answer blocks until a line arrives, so it needs its own thread. The reply may be read only
  // after join, which also orders the two threads' accesses.
  std::thread user([&] { mAnswers.Answer(Request(Kind::ePassword), false, reply); });
  // Typing before the prompt appears could reach the terminal while it still echoes, and the
  // secret would then show on the screen.
  ReadUntil("Password: ");
  Type("hunter2\n");
  user.join();
  EXPECT_TRUE(reply.confirmed);
  EXPECT_EQ(reply.secret.View(), "hunter2");
  // Show whatever else reached the screen; the secret must not be there.
  ReadUntil("Password: \r\n", 1000);
  EXPECT_NE(mScreen.find("Question?"), std::string::npos);
  EXPECT_EQ(mScreen.find("hunter2"), std::string::npos) << mScreen;
}

TEST_F(PromptAnswersTerminal, ConfirmButtonsAndEndOfInput) {
  nsPromptReply reply;
  std::thread user([&] { mAnswers.Answer(Request(Kind::eConfirm), false, reply); });
  ReadUntil("[y/N] ");
  Type("y\n");
  user.join();
  EXPECT_TRUE(reply.confirmed);

  // The same reply object is used for all three dialogs, so each call has to overwrite what the
  // one before it left.
  std::thread user2([&] { mAnswers.Answer(Request(Kind::eButton, {"Yes", "No", ""}), false, reply); });
  ReadUntil("Choice: ");
  Type("1\n");
  user2.join();
  EXPECT_TRUE(reply.confirmed);
  EXPECT_EQ(reply.number, 1);
  // Button numbers on the screen start at 0, so the typed 1 is the second title, "No".
  EXPECT_NE(mScreen.find("1) No"), std::string::npos);

  // Ctrl-D on an empty line ends the input: cancelled.
  std::thread user3([&] { mAnswers.Answer(Request(Kind::ePassword), false, reply); });
  ReadUntil("Password: ");
  Type("\x04");
  user3.join();
  // The button dialog left this true, so false here must have been set by the cancelled call.
  EXPECT_FALSE(reply.confirmed);
}

TEST_F(PromptAnswersTerminal, AnswersFileComesFirst) {
  ASSERT_EQ(mAnswers.SetAnswersText("password\tscripted\n"), NS_OK);
  nsPromptReply reply;
  // Runs on the test thread with nobody typing: if the script did not come first, the call would
  // wait at the terminal.
  mAnswers.Answer(Request(Kind::ePassword), false, reply);
  EXPECT_EQ(reply.secret.View(), "scripted");
  // Exhausted file: cancelled, not handed over to the terminal.
  mAnswers.Answer(Request(Kind::ePassword), false, reply);
  EXPECT_FALSE(reply.confirmed);
  // An empty screen shows that neither request wrote a single byte to the terminal.
  EXPECT_EQ(ReadUntil("Password", 200), "");
}

// A cancel from another thread ends the dialog waiting at the terminal and
// every later one until it is lifted.
TEST_F(PromptAnswersTerminal, CancelEndsTheWaitingDialogAndLaterOnes) {
  nsPromptReply reply;
  // Set beforehand so that the false checked below must come from the cancelled dialog.
  reply.confirmed = true;
  std::thread user([&] { mAnswers.Answer(Request(Kind::ePassword), false, reply); });
  ReadUntil("Password: ");
  // No key is typed, so the cancel alone has to wake the waiting thread; otherwise the join never
  // returns.
  mAnswers.CancelTerminalDialogs(true);
  user.join();
  EXPECT_FALSE(reply.confirmed);
  EXPECT_EQ(reply.secret.View(), "");

  // The earlier prompt must go, or the search below would run over old output as well.
  mScreen.clear();
  mAnswers.Answer(Request(Kind::eConfirm), false, reply);
  EXPECT_FALSE(reply.confirmed);
  EXPECT_EQ(ReadUntil("[y/N]", 200).find("[y/N]"), std::string::npos) << "not even asked";

  mAnswers.CancelTerminalDialogs(false);
  std::thread user2([&] { mAnswers.Answer(Request(Kind::eConfirm), false, reply); });
  ReadUntil("[y/N] ");
  Type("y\n");
  user2.join();
  EXPECT_TRUE(reply.confirmed);
}

}  // namespace
