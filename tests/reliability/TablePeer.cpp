// SPDX-License-Identifier: MIT
// A second program for the reliability tests: opens a real table through the data set and
// either writes in a loop until it is killed, or serves commands from another process.
//
//   reliability_peer loop <table> <seed>
//       appends and edits records for ever; after each post the engine reported done it prints
//       "A <id>" or "E <id> <version>" and flushes.
//   reliability_peer stress <table> <name> <seed> <milliseconds>
//       edits, appends and deletes records at random (ID, VER, WHO, NOTIZ) for that long,
//       refreshing before each step; after each post the engine reported done it prints
//       "A <id>", "E <id> <version>" or "D <id>"; a step refused because another program
//       holds a lock is skipped, any other failure prints "X <message>"; then
//       "done <refused steps>".
//   reliability_peer serve <table>
//       one command per line on stdin, one answer per line: "ok[ <text>]" or "error <message>".
//       Commands: goto <n>, edit, set <field> <text>, post, cancel, delete, refresh, get <field>,
//       count, appendmany <prefix> <n> (answers "ok <retries>"), quit.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "CrashRecord.h"
#include "data/EDatabaseError.h"
#include "data/TField.h"
#include "data/TTable.h"

namespace {

using reliability::appendCrashRecord;
using reliability::crashNote;

void openTable(data::TTable& table, const std::string& path) {
    table.SetTableName(path);
    table.Open();
}

long fieldNumber(data::TTable& table, const char* field) {
    return std::stol("0" + table.FindField(field)->EditText());
}

[[noreturn]] void writeForever(const std::string& path, unsigned seed) {
    data::TTable table(nullptr);
    openTable(table, path);
    std::mt19937 rng(seed);
    long nextId = table.RecordCount() + 1;
    for (;;) {
        const bool append = table.RecordCount() == 0 || rng() % 3 != 0;
        if (append) {
            appendCrashRecord(table, nextId);
            std::printf("A %ld\n", nextId++);
        } else {
            table.SetRecNo(1 + static_cast<int64_t>(rng() % table.RecordCount()));
            const long id = fieldNumber(table, "ID");
            const long version = fieldNumber(table, "VER") + 1;
            table.Edit();
            table.FindField("VER")->SetEditText(std::to_string(version));
            table.FindField("NOTIZ")->SetEditText(crashNote(id, version));
            table.Post();
            std::printf("E %ld %ld\n", id, version);
        }
        std::fflush(stdout);
    }
}

// Appends `count` records named <prefix>-<i>; a post refused because the other program holds
// the header lock is tried again, as a user would.
int appendMany(data::TTable& table, const std::string& prefix, int count) {
    int retries = 0;
    for (int i = 0; i < count; ++i) {
        table.Append();
        table.FindField("NAME")->SetEditText(prefix + "-" + std::to_string(i));
        for (;;) {
            try {
                table.Post();
                break;
            } catch (const data::EDatabaseError& e) {
                if (std::string(e.what()).find("gesperrt") == std::string::npos ||
                    ++retries > 100000)
                    throw;
            }
        }
    }
    return retries;
}

// The memo the stress writer gives record `id` in its `version`.
std::string stressNote(const std::string& id, long version, const std::string& who) {
    return id + " Fassung " + std::to_string(version) + " von " + who;
}

void stressStep(data::TTable& table, const std::string& name, long& appended, std::mt19937& rng) {
    table.Refresh();
    const unsigned step = rng() % 10;
    if (step < 4 || table.RecordCount() == 0) {
        const std::string id = name + "-" + std::to_string(++appended);
        table.Append();
        table.FindField("ID")->SetEditText(id);
        table.FindField("VER")->SetEditText("0");
        table.FindField("WHO")->SetEditText(name);
        table.FindField("NOTIZ")->SetEditText(stressNote(id, 0, name));
        table.Post();
        std::printf("A %s\n", id.c_str());
        return;
    }
    table.SetRecNo(1 + static_cast<int64_t>(rng() % table.RecordCount()));
    if (step == 9 && table.RecordCount() > 10) {
        const std::string id = table.FindField("ID")->EditText();
        table.Delete();
        std::printf("D %s\n", id.c_str());
        return;
    }
    table.Edit(); // reads the record again under its lock
    const std::string id = table.FindField("ID")->EditText();
    const long version = fieldNumber(table, "VER") + 1;
    table.FindField("VER")->SetEditText(std::to_string(version));
    table.FindField("WHO")->SetEditText(name);
    table.FindField("NOTIZ")->SetEditText(stressNote(id, version, name));
    table.Post();
    std::printf("E %s %ld\n", id.c_str(), version);
}

int stress(const std::string& path, const std::string& name, unsigned seed, int milliseconds) {
    data::TTable table(nullptr);
    openTable(table, path);
    std::mt19937 rng(seed);
    long appended = 0, refused = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        try {
            stressStep(table, name, appended, rng);
        } catch (const data::EDatabaseError& e) {
            const std::string message = e.what();
            // Another program holds the record (or the header for longer than an append
            // waits), or deleted the record: refused, as a user would see it.
            if (message.find("gesperrt") != std::string::npos ||
                message.find("gelöscht") != std::string::npos)
                ++refused;
            else
                std::printf("X %s\n", message.c_str());
            table.Cancel();
        }
        std::fflush(stdout);
    }
    std::printf("done %ld\n", refused);
    return 0;
}

std::string answer(data::TTable& table, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "goto") {
        int64_t n = 0;
        in >> n;
        table.SetRecNo(n);
    } else if (command == "edit") {
        table.Edit();
    } else if (command == "set") {
        std::string field, text;
        in >> field;
        std::getline(in >> std::ws, text);
        table.FindField(field)->SetEditText(text);
    } else if (command == "post") {
        table.Post();
    } else if (command == "cancel") {
        table.Cancel();
    } else if (command == "delete") {
        table.Delete();
    } else if (command == "refresh") {
        table.Refresh();
    } else if (command == "get") {
        std::string field;
        in >> field;
        return "ok " + table.FindField(field)->EditText();
    } else if (command == "count") {
        return "ok " + std::to_string(table.RecordCount());
    } else if (command == "appendmany") {
        std::string prefix;
        int count = 0;
        in >> prefix >> count;
        return "ok " + std::to_string(appendMany(table, prefix, count));
    } else {
        return "error unknown command " + command;
    }
    return "ok";
}

int serve(const std::string& path) {
    data::TTable table(nullptr);
    try {
        openTable(table, path);
    } catch (const data::EDatabaseError& e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
    std::cout << "ok ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        std::string reply;
        try {
            reply = answer(table, line);
        } catch (const data::EDatabaseError& e) {
            reply = std::string("error ") + e.what();
        }
        std::cout << reply << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "loop" && argc == 4)
        writeForever(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
    if (mode == "serve" && argc == 3)
        return serve(argv[2]);
    if (mode == "stress" && argc == 6)
        return stress(argv[2], argv[3], static_cast<unsigned>(std::stoul(argv[4])),
                      std::stoi(argv[5]));
    std::fprintf(stderr, "usage: reliability_peer loop <table> <seed> | serve <table> | "
                         "stress <table> <name> <seed> <milliseconds>\n");
    return 2;
}
