// Contact photos from the phone books, file helpers, and the photo archive
// unpacked by the system daemon's stand-in.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/paths.h"
#include "iNet/client/client.h"
#include "screen_fixture.h"

namespace
{

// Looks up contact photos by number in two phone books, tries the file helpers, and has an
// uploaded archive unpacked by a separate process. Device paths are placed under the test's own
// root folder, where the tests write books and pictures before the lookup. The archive test
// depends on order: the tar file, then the daemon, then client_main, then ReadUploadPhoto.
const char kBook[] =
    "<PhoneBook>\n"
    "<Contact name=\"Ann\" number=\"201\" photoSelect=\"ann.png\" photoDefault=\"Config:dflt.png\"/>\n"
    "<Contact name=\"Bob\" number=\"202\" photoSelect=\"bob\"/>\n"
    "<Contact name=\"Eve\" number=\"203\" photoSelect=\"../x\"/>\n"
    "<Contact name=\"Dan\" number=\"204\" photoSelect=\"dan.png\"/>\n"
    "</PhoneBook>\n";

// A result of 0 means that the photo can be shown. With -1 the path may still be filled in, so
// callers must go by the result and not by the path.
struct PhotoCase {
    const char *number;
    int result;
    const char *path;
};

TEST_F(ScreenBoard, PhotoPathsFromThePhoneBooks)
{
    write("/tmp/phonebook.xml", kBook);
    write("/tmp/exp_res/ann.png", "png");
    // Number 204 is in both books with different names, which shows which book wins. Number 205
    // has spaces before "Config:" to push it away from its attribute.
    write("/tmp/LocalPhoto/phonebook.xml",
          "<Contact number=\"204\" photoDefault=\"Config:dan_local.png\"/>\n"
          "<Contact number=\"205\" photoDefault=\"                Config:far.png\"/>\n");
    const PhotoCase cases[] = {
        {"201", 0, "/tmp/exp_res/ann.png"},
        {"204", 0, "/tmp/LocalPhoto/dan_local.png"},          // the local book comes first
        {"202", -1, "/usr/local/share/phoneres/default.png"}, // 3 characters: the default photo, not shown
        {"203", -1, "/usr/local/share/phoneres/BLF1.png"},    // a name that leaves its folder is none
        {"999", -1, "/usr/local/share/phoneres/BLF1.png"},
        {"205", -1, "/usr/local/share/phoneres/BLF1.png"}, // "Config:" too far from the attribute
    };
    for (const PhotoCase &c : cases) {
        // A fresh zeroed buffer for each number keeps the path of the case before from passing as
        // this one's.
        char path[PHOTO_PATH_LEN] = {};
        EXPECT_EQ(GetPhotoPath(c.number, path), c.result) << c.number;
        EXPECT_STREQ(path, c.path) << c.number;
    }
    // An empty number is turned away before the buffer is written.
    char path[PHOTO_PATH_LEN] = "untouched";
    EXPECT_EQ(GetPhotoPath("", path), -1);
    EXPECT_STREQ(path, "untouched");
    // Only the file goes, the book stays: the path is still built from the name, but the result
    // turns to -1.
    std::filesystem::remove(root_->file("/tmp/exp_res/ann.png"));
    EXPECT_EQ(GetPhotoPath("201", path), -1); // named but missing
    EXPECT_STREQ(path, "/tmp/exp_res/ann.png");
}

TEST_F(ScreenBoard, PhoneBookIsReadUpToItsBufferAndDefaultsAreChecked)
{
    // A number past the first 500,000 bytes is not seen.
    std::string big(PHOTO_BOOK_MAX - 10, ' ');
    // The padding ends 10 bytes before the limit, so at most "<Contact n" is read and the number
    // itself lies beyond it.
    write("/tmp/phonebook.xml", big + "<Contact number=\"301\" photoSelect=\"far.png\"/>");
    char name[80] = {};
    EXPECT_EQ(GetPhonebookPhotoName("301", name, 1), -1);
    EXPECT_EQ(GetPhonebookPhotoName("301", name, 2), -1);

    // The call succeeds even when the name is unusable. Three characters are too short and 65 too
    // many, though the buffer has room for 80; both give default.png.
    EXPECT_EQ(GetDefaultPhoto("photoDefault=\"abc\"", name), 0);
    EXPECT_STREQ(name, "default.png");
    EXPECT_EQ(GetDefaultPhoto("photoDefault=\"face.jpg\"", name), 0);
    EXPECT_STREQ(name, "face.jpg");
    EXPECT_EQ(GetDefaultPhoto(("photoDefault=\"" + std::string(65, 'a') + "\"").c_str(), name), 0);
    EXPECT_STREQ(name, "default.png");
}

TEST_F(ScreenBoard, FileHelpersCopyAndCheck)
{
    write("/tmp/a.bin", std::string(10000, 'z'));
    EXPECT_EQ(CheckFileExist("/tmp/a.bin"), 0);
    EXPECT_EQ(CheckFileExist("/tmp/none"), -1);
    EXPECT_EQ(FileCopy("/tmp/a.bin", "/tmp/b.bin"), 0);
    EXPECT_EQ(std::filesystem::file_size(root_->file("/tmp/b.bin")), 10000u);
    // The two codes tell the failing side: -1 for a source that cannot be opened, -2 for a target
    // whose folder is missing.
    EXPECT_EQ(FileCopy("/tmp/none", "/tmp/c.bin"), -1);
    EXPECT_EQ(FileCopy("/tmp/a.bin", "/tmp/no/dir/c.bin"), -2);
    EXPECT_EQ(ReadUploadPhoto(), -1); // no archive
}

// The system daemon's stand-in in the device root, ended by its pid.
class Daemon
{
  public:
    // Starts the process and waits until /tmp/deamon appears under the root, for at most 200 * 10
    // ms = 2 s. It returns after that time even without the file, so a failed start shows up in
    // the test's later checks.
    explicit Daemon(const std::string &root)
    {
        pid_ = fork();
        if (pid_ == 0) {
            execl(FAKE_DEAMON_PATH, "fake_deamon", "--root", root.c_str(), "--log",
                  (root + "/deamon.log").c_str(), "--max-seconds", "30", static_cast<char *>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // and flushing the stdio buffers it inherited from the test process.
            _exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(root + "/tmp/deamon"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Daemon()
    {
        // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
        // signal. waitpid then reaps the child so that no zombie stays.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

TEST_F(ScreenBoard, UploadedPhotoArchiveIsUnpackedByTheDaemonAndRemoved)
{
    // The tar file has exp_res as its top folder, so unpacking it in /tmp gives
    // /tmp/exp_res/p1.png.
    const std::string src = root_->str() + "/src";
    std::filesystem::create_directories(src + "/exp_res");
    std::ofstream(src + "/exp_res/p1.png") << "photo";
    ASSERT_EQ(std::system(("tar -C " + src + " -cf " + root_->str() + "/tmp/exp_res.tar exp_res").c_str()),
              0);
    // Must exist before client_main, which connects to it; as a local it is also ended when an
    // assertion leaves the test early.
    Daemon daemon(root_->str());
    ASSERT_EQ(client_main(), 0);
    SetUploadPhotoWaitForTest(50);
    EXPECT_EQ(ReadUploadPhoto(), 0);
    // The wait is a global setting, so the short value is put back before the checks.
    SetUploadPhotoWaitForTest(1000);
    EXPECT_FALSE(std::filesystem::exists(root_->file("/tmp/exp_res.tar")));
    // The daemon may still be writing the member when the folder appears.
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        found = std::filesystem::exists(root_->file("/tmp/exp_res/p1.png"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found);
}

} // namespace
