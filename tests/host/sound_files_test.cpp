// The own sounds: the copy into the data folder (named by content, reused, the
// refusals), the chooser command around it, and the scheme path that serves only
// that folder's copies.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/command_table.hpp"
#include "lib/sound_commands.hpp"
#include "linux/sound_files.hpp"
#include "test_files.hpp"

namespace sunhollow {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Works out the expected file name stem with GLib, apart from the import code, so a change in how
// copies are named shows up as a failed comparison. The result is 64 lowercase hex digits.
std::string sha256_hex(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  // The returned text belongs to the checksum, so it is copied into `hex` before g_checksum_free()
  // releases it.
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return hex;
}

// With the error_code overload a folder that does not exist gives an empty list instead of an
// exception. The refusal test needs this, because a refused import may not have created its
// folder. Directory order is unspecified, hence the sort before names are compared.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SoundCopy, IsNamedByItsContentAndKeepsTheOriginalNameForDisplay) {
  TempDir dir;
  const std::string content = "OggS fake vorbis bytes \x01\x02\x03";
  write_text(dir.path() / "in" / "Morning Song.OGG", content);
  const auto folder = dir.path() / "data" / "sounds";

  Answer a = import_sound_file(dir.path() / "in" / "Morning Song.OGG", folder);
  ASSERT_TRUE(a.ok()) << a.error_text();
  // The extension is expected in lower case: "Morning Song.OGG" is stored as the hash plus ".ogg",
  // while the answer's "name" keeps the original spelling.
  const std::string file = sha256_hex(content) + ".ogg";
  EXPECT_EQ(a.json()["file"], file);
  EXPECT_EQ(a.json()["name"], "Morning Song.OGG");
  EXPECT_TRUE(is_sound_file_name(file));
  EXPECT_EQ(read_text(folder / file), content);
  struct stat info {};
  ASSERT_EQ(::stat((folder / file).c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file stays behind.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{file});

  // A name without a usable extension still gets a copy of the served form.
  write_text(dir.path() / "in" / "bell.mp3?x", "other");
  // The extension here would be ".mp3?x", which does not fit the served name form, so the copy
  // ends in ".sound" instead.
  Answer odd = import_sound_file(dir.path() / "in" / "bell.mp3?x", folder);
  ASSERT_TRUE(odd.ok()) << odd.error_text();
  EXPECT_EQ(odd.json()["file"], sha256_hex("other") + ".sound");
}

TEST(SoundCopy, TheSameContentReusesTheCopyAlreadyThere) {
  TempDir dir;
  const auto folder = dir.path() / "sounds";
  write_text(dir.path() / "a.ogg", "same bytes");
  write_text(dir.path() / "b.ogg", "same bytes");
  Answer first = import_sound_file(dir.path() / "a.ogg", folder);
  ASSERT_TRUE(first.ok());
  struct stat before {};
  ASSERT_EQ(::stat((folder / first.json()["file"].get<std::string>()).c_str(), &before), 0);

  Answer second = import_sound_file(dir.path() / "b.ogg", folder);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.json()["file"], first.json()["file"]);
  // The display name follows the file chosen this time, even though the stored copy came from
  // a.ogg.
  EXPECT_EQ(second.json()["name"], "b.ogg");
  struct stat after {};
  ASSERT_EQ(::stat((folder / second.json()["file"].get<std::string>()).c_str(), &after), 0);
  // A fresh file renamed over the old one would bring a new inode, so equal numbers show that the
  // first copy stayed in place.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the copy was written again";
  EXPECT_EQ(names_in(folder).size(), 1u);

  // A link planted under the copy's name is replaced by the real copy, not followed.
  TempDir other;
  write_text(other.path() / "victim", "keep me");
  write_text(dir.path() / "c.ogg", "new bytes");
  // The name is computed in advance so that the link sits exactly where the import of c.ogg wants
  // to put its copy.
  const std::string planted = sha256_hex("new bytes") + ".ogg";
  ASSERT_EQ(::symlink((other.path() / "victim").c_str(), (folder / planted).c_str()), 0);
  Answer third = import_sound_file(dir.path() / "c.ogg", folder);
  ASSERT_TRUE(third.ok()) << third.error_text();
  EXPECT_EQ(read_text(other.path() / "victim"), "keep me");
  // Both outcomes matter: writing through the link would change the victim, and taking the link
  // for an existing copy would leave it standing here.
  EXPECT_FALSE(std::filesystem::is_symlink(folder / planted));
  EXPECT_EQ(read_text(folder / planted), "new bytes");
}

TEST(SoundCopy, RefusesWhatIsNoRegularFileOfAtMost50MB) {
  TempDir dir;
  const auto folder = dir.path() / "sounds";
  // Makes a file of the wanted size by extending an empty one with truncate(), so the 50 MB cases
  // need no such amount of data written. The file has to exist first, which write_text() sees to.
  const auto sized = [&](const char* name, off_t size) {
    const auto path = dir.path() / name;
    write_text(path, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  write_text(dir.path() / "real.ogg", "bytes");
  ASSERT_EQ(::symlink((dir.path() / "real.ogg").c_str(), (dir.path() / "link.ogg").c_str()), 0);
  std::filesystem::create_directories(dir.path() / "folder.ogg");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.ogg").c_str(), 0600), 0);

  struct Case {
    std::filesystem::path source;
    // Only the beginning is compared, since the message for a missing file goes on with further
    // text after the colon.
    std::string error_start;
  } cases[] = {
      {sized("large.ogg", static_cast<off_t>(kMaxSoundBytes) + 1), std::string(kSoundTooLargeText)},
      {dir.path() / "link.ogg", "The sound file is a link"},
      {dir.path() / "folder.ogg", "The chosen item is not a regular file"},
      // Opened without blocking: a FIFO with no writer cannot hang the copy.
      {dir.path() / "pipe.ogg", "The chosen item is not a regular file"},
      {dir.path() / "missing.ogg", "Cannot read the sound file: "},
      {sized("empty.ogg", 0), "The sound file is empty"},
  };
  for (const auto& c : cases) {
    Answer a = import_sound_file(c.source, folder);
    ASSERT_FALSE(a.ok()) << c.source;
    // rfind() with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with error_start.
    EXPECT_EQ(a.error_text().rfind(c.error_start, 0), 0u) << c.source << ": " << a.error_text();
  }
  // Nothing refused leaves a copy or a temporary file.
  EXPECT_TRUE(names_in(folder).empty());

  // A sounds folder that is a link takes no copy: it would never be served.
  TempDir elsewhere;
  const auto linked = dir.path() / "linked-sounds";
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), linked.c_str()), 0);
  Answer through_link = import_sound_file(dir.path() / "real.ogg", linked);
  EXPECT_FALSE(through_link.ok());
  EXPECT_TRUE(names_in(elsewhere.path()).empty());

  // Exactly 50 MB is still taken.
  Answer limit = import_sound_file(sized("limit.ogg", static_cast<off_t>(kMaxSoundBytes)), folder);
  // Together with large.ogg, which is one byte longer and refused, this pins the limit as
  // inclusive.
  EXPECT_TRUE(limit.ok()) << limit.error_text();
}

// The scheme's sound path serves the folder's copies and nothing else.
TEST(SoundPath, ServesOnlyTheFoldersRegularCopies) {
  TempDir dir;
  const auto folder = dir.path() / "sounds";
  // The name is the hash of "x" while the file holds "sound bytes": serving goes by the form of
  // the name and the kind of file, and does not compare the content with the hash.
  const std::string hash = sha256_hex("x");
  const std::string good = hash + ".ogg";
  write_text(folder / good, "sound bytes");
  write_text(dir.path() / "secret.txt", "secret");
  // A link and a folder under names of the copy form, and a file beside the folder.
  const std::string link = sha256_hex("link") + ".ogg";
  // The link's name has the valid form, so only the check of what the entry is can refuse it. The
  // folder created below works the same way.
  ASSERT_EQ(::symlink((dir.path() / "secret.txt").c_str(), (folder / link).c_str()), 0);
  const std::string sub = sha256_hex("dir") + ".ogg";
  std::filesystem::create_directories(folder / sub);
  write_text(folder / "notes.txt", "not a copy");

  auto served = open_sound_path("/sounds/" + good, folder);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->size, 11u);
  EXPECT_EQ(served->content_type, "audio/ogg");
  // Zero-filled and larger than the 11 bytes read, so the text is still terminated when it is
  // turned into a string below.
  char buffer[32] = {};
  EXPECT_EQ(::read(served->fd.get(), buffer, sizeof buffer), 11);
  EXPECT_EQ(std::string(buffer), "sound bytes");

  // Several entries would reach a real file if the path were resolved or decoded first: the one
  // through `sub` and ".." leads back to the good copy, and the "%2e%2e" one to secret.txt. Others
  // break the name form by a missing extension, an upper-case digit or a trailing slash.
  const std::string refused[] = {
      "/sounds/" + link,
      "/sounds/" + sub,
      "/sounds/notes.txt",
      "/sounds/../secret.txt",
      "/sounds/" + sub + "/../" + good,
      "/sounds/%2e%2e/secret.txt",
      "/sounds/" + hash,
      "/sounds/" + std::string(hash).replace(0, 1, "A") + ".ogg",
      "/sounds/" + good + "/",
      "/sounds/",
      "/sounds/" + sha256_hex("absent") + ".ogg",
      "/index.html",
      "/" + good,
  };
  for (const auto& path : refused) EXPECT_FALSE(open_sound_path(path, folder)) << path;
  // This looks at the prefix alone: it answers true for a name that open_sound_path() would
  // refuse.
  EXPECT_TRUE(is_sound_path("/sounds/anything"));
  EXPECT_FALSE(is_sound_path("/sound/x"));

  // The folder itself reached through a link: no other folder is served.
  TempDir other;
  std::filesystem::remove_all(folder);
  // The target holds a regular file under the valid name, so the refusal below can only come from
  // the folder being a link.
  write_text(other.path() / good, "elsewhere");
  ASSERT_EQ(::symlink(other.path().c_str(), folder.c_str()), 0);
  EXPECT_FALSE(open_sound_path("/sounds/" + good, folder));
}

// Stands in for the file dialog and calls `done` before choose() returns. An empty `answer` plays
// the cancelled dialog; the title is kept so the test can see what the command passed on.
class FakeChooser final : public AudioFileChooser {
 public:
  std::optional<std::string> answer;
  std::string title;
  void choose(const std::string& t, const std::string&,
              std::function<void(std::optional<std::string>)> done) override {
    title = t;
    done(answer);
  }
};

// The command answers when the chooser closes: null when cancelled, the copy
// (made off the UI thread, answered on it) when a file was chosen.
TEST(ChooseSoundFile, AnswersNullWhenCancelledAndTheCopyWhenChosen) {
  TempDir dir;
  ScopedEnv env;
  // Sends the data folder into the temporary one, so the copy is expected under "sunhollow/sounds"
  // there and not in the user's real data.
  env.set("XDG_DATA_HOME", dir.path().string());
  write_text(dir.path() / "chosen.ogg", "chosen sound");
  const CommandTable table = build_command_table();
  FakeChooser chooser;
  CommandContext context;
  context.chooser = &chooser;

  // Dispatches the command, starts it and turns the default main context until the answer arrives.
  // The callback writes to a local variable, so it must have run before this lambda returns.
  const auto run = [&](const ArgsJson& args) {
    Dispatched d = dispatch(table, "choose_sound_file", args, context);
    auto* start = std::get_if<AsyncStart>(&d);
    EXPECT_NE(start, nullptr);
    std::optional<Answer> answer;
    if (start) start->start([&](Answer a) { answer = std::move(a); });
    // Each turn blocks until some source is ready, so 5000 bounds the number of turns and not the
    // time. A cancelled choice may have answered already, and then the loop is skipped.
    for (int i = 0; !answer && i < 5000; ++i) g_main_context_iteration(nullptr, TRUE);
    return answer;
  };

  auto cancelled = run({{"title", "Klang wählen"}});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->ok());
  EXPECT_TRUE(cancelled->json().is_null());
  EXPECT_EQ(chooser.title, "Klang wählen");

  chooser.answer = (dir.path() / "chosen.ogg").string();
  auto chosen = run(ArgsJson::object());
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(chosen->ok()) << chosen->error_text();
  const std::string file = sha256_hex("chosen sound") + ".ogg";
  EXPECT_EQ(chosen->json()["file"], file);
  EXPECT_EQ(read_text(dir.path() / "sunhollow" / "sounds" / file), "chosen sound");

  chooser.answer = (dir.path() / "absent.ogg").string();
  auto failed = run(ArgsJson::object());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok());

  // No chooser is set in this context. The main context is not run here, so the error has to
  // arrive during start() itself.
  CommandContext without;
  Dispatched d = dispatch(table, "choose_sound_file", ArgsJson::object(), without);
  std::optional<Answer> none;
  std::get<AsyncStart>(d).start([&](Answer a) { none = std::move(a); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ok());
}

}  // namespace
}  // namespace sunhollow
