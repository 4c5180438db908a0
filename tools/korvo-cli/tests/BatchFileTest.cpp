// The batch file reader on what people and spreadsheets write, and on
// hostile input: every fault named by its row and column, the whole file
// checked at once.
#include <gtest/gtest.h>

#include <string>

#include <korvo/cli/BatchFile.h>

namespace korvo::cli {
namespace {

TEST(BatchFileTest, ReadsWhatSpreadsheetsWrite) {
    // A byte-order mark, CRLF, headers in any case and order, an unknown
    // column with a comma, a quote and a line end in it, and the defaults.
    const std::string text =
        "\xEF\xBB\xBFPort,USER,Type,Address,Password_Env,Sn,slot,mac,Lens\r\n"
        "80,admin,nvr,192.168.1.64,PW,SN-1,\"A1, left \"\"top\"\"\r\nshelf\",,\r\n"
        "\r\n"
        "9000,root,IPC,10.0.0.7,,,B2,no,yes\r\n";
    const BatchFile file = ReadBatchFile(text);
    ASSERT_TRUE(file.errors.empty()) << file.errors.front().message;
    EXPECT_EQ(file.columns[0], "Port");
    ASSERT_EQ(file.rows.size(), 2u);
    const BatchRow& nvr = file.rows[0];
    EXPECT_EQ(nvr.row, 2);
    EXPECT_EQ(nvr.type, DeviceType::kNvr);
    EXPECT_EQ(nvr.address, 0xC0A80140u);
    EXPECT_EQ(nvr.port, 80);
    EXPECT_EQ(nvr.user, "admin");
    // The header's Password_Env matches password_env whatever its case, so the cell is read as a
    // variable's name.
    EXPECT_EQ(nvr.password.kind, PasswordSource::Kind::kEnv);
    EXPECT_EQ(nvr.password.value, "PW");
    EXPECT_EQ(nvr.sn, "SN-1");
    EXPECT_TRUE(nvr.setMac);
    EXPECT_FALSE(nvr.lens);
    // Column 6 is the unknown slot column: its doubled quotes are undone, and the quoted CRLF
    // stays inside the cell.
    EXPECT_EQ(nvr.cells[6], "A1, left \"top\"\r\nshelf");
    const BatchRow& ipc = file.rows[1];
    EXPECT_EQ(ipc.row, 5);  // the line it starts on: the quoted line end and the blank line count
    EXPECT_EQ(ipc.password.kind, PasswordSource::Kind::kNone);
    EXPECT_FALSE(ipc.setMac);
    EXPECT_TRUE(ipc.lens);
    EXPECT_EQ(ipc.sn, "");
}

TEST(BatchFileTest, EveryFaultNamesItsRowAndColumn) {
    const std::string header = "type,address,port,user,password,sn,mac\n";
    // row is the error's line. column is the name as the file writes it, or "field N" for a CSV
    // fault. says is a part the message must hold.
    struct Case {
        const char* name;
        std::string text;
        int row;
        const char* column;
        const char* says;
    } cases[] = {
        {"a required column missing", "type,address,user\nNVR,1.2.3.4,admin\n", 1, "port", "missing"},
        {"a column named twice", "type,address,port,user,TYPE\n", 1, "TYPE", "twice"},
        {"an empty file", "", 1, "", "empty"},
        {"a header and no device", header, 1, "", "names no device"},
        {"a quote never closed", header + "NVR,1.2.3.4,80,admin,pw,\"SN\n", 2, "field 6", "never closed"},
        {"a quote inside a plain field", header + "NVR,1.2.3.4,80,ad\"min,pw,,\n", 2, "field 4", "quote inside"},
        {"text after a closing quote", header + "NVR,\"1.2.3.4\"x,80,admin,pw,,\n", 2, "field 2", "after the closing"},
        {"bytes that are not UTF-8", header + "NVR,1.2.3.4,80,adm\xFF,pw,,\n", 2, "field 4", "not UTF-8"},
        {"an overlong UTF-8 form", header + "NVR,1.2.3.4,80,\xC0\xAF,pw,,\n", 2, "field 4", "not UTF-8"},
        {"a lone carriage return", header + "NVR,1.2.3.4,80,ad\rmin,pw,,\n", 2, "field 4", "carriage return"},
        {"an unknown type", header + "camera,1.2.3.4,80,admin,pw,,\n", 2, "type", "not IPC, DVR or NVR"},
        {"an address out of range", header + "NVR,300.1.1.1,80,admin,pw,,\n", 2, "address", "IPv4"},
        {"an address too short", header + "NVR,10.1.2,80,admin,pw,,\n", 2, "address", "IPv4"},
        {"port 0", header + "NVR,1.2.3.4,0,admin,pw,,\n", 2, "port", "1 to 65535"},
        {"port 65536", header + "NVR,1.2.3.4,65536,admin,pw,,\n", 2, "port", "1 to 65535"},
        {"a port with letters", header + "NVR,1.2.3.4,80x,admin,pw,,\n", 2, "port", "1 to 65535"},
        {"an empty user", header + "NVR,1.2.3.4,80,,pw,,\n", 2, "user", "empty"},
        {"mac neither yes nor no", header + "NVR,1.2.3.4,80,admin,pw,,maybe\n", 2, "mac", "yes or no"},
        {"a row asking for nothing", header + "NVR,1.2.3.4,80,admin,pw,,no\n", 2, "", "asks for nothing"},
        {"a field too few", header + "NVR,1.2.3.4,80,admin,pw,SN\n", 2, "", "has 6 fields, the header 7"},
        {"two password sources", "type,address,port,user,password,password_file\nNVR,1.2.3.4,80,admin,pw,f\n", 2,
         "password", "only one"},
        {"the same device twice", header + "NVR,1.2.3.4,80,admin,pw,,\nIPC,1.2.3.4,80,admin,pw,,\n", 3, "address",
         "named already by row 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchFile file = ReadBatchFile(c.text);
        // Exactly one error each, so a fault that also set off another check fails here. In "a
        // required column missing" the data row is never read, because header errors end the
        // reading. In "the same device twice" the IPC row clashes although its type differs, since
        // only address and port form the key.
        ASSERT_EQ(file.errors.size(), 1u);
        EXPECT_EQ(file.errors[0].row, c.row);
        EXPECT_EQ(file.errors[0].column, c.column);
        EXPECT_NE(file.errors[0].message.find(c.says), std::string::npos) << file.errors[0].message;
    }
}

TEST(BatchFileTest, TheWholeFileIsCheckedBeforeAnswering) {
    const BatchFile file = ReadBatchFile(
        "type,address,port,user,password\n"
        "NVR,1.2.3.4,80,admin,pw\n"
        "NVR,1.2.3.x,80,admin,pw\n"
        "DVR,1.2.3.5,99999,admin,pw\n"
        "IPC,1.2.3.4,80,admin,pw\n"
        "NVR,1.2.3.6,81,admin,pw\n");
    ASSERT_EQ(file.errors.size(), 3u);
    EXPECT_EQ(file.errors[0].row, 3);
    EXPECT_EQ(file.errors[1].row, 4);
    EXPECT_EQ(file.errors[2].row, 5);
    EXPECT_EQ(file.rows.size(), 2u);  // the good rows, which the caller must not run alone
}

// Each row's address spreads its index over the last three octets, so addresses stay distinct up
// to 2^24 rows, far more than ten megabytes of rows this long can hold.
TEST(BatchFileTest, ATenMegabyteFileIsReadWholeAndADuplicateAtItsEndIsFound) {
    std::string text = "type,address,port,user,password,sn,note\n";
    int rows = 0;
    while (text.size() < 10 * 1024 * 1024) {
        const int n = rows++;
        text += "IPC,10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
                std::to_string(n & 255) + ",9000,admin,secret,SN-" + std::to_string(n) +
                ",\"a note, long enough to make the file big\"\n";
    }
    BatchFile file = ReadBatchFile(text);
    ASSERT_TRUE(file.errors.empty()) << file.errors.front().message;
    EXPECT_EQ(file.rows.size(), static_cast<size_t>(rows));
    text += "DVR,10.0.0.0,9000,admin,secret,,\n";
    file = ReadBatchFile(text);
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0].row, rows + 2);
    EXPECT_NE(file.errors[0].message.find("named already by row 2"), std::string::npos);
}

}  // namespace
}  // namespace korvo::cli
