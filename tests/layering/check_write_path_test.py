#!/usr/bin/env python3
"""The write-path check (scripts/check-write-path) on a copy of app/: the tree as it is passes;
each raw file call, planted in each folder of app/, fails it, and the look-alikes beside them do
not; an allowlist entry passes its own call in its own file only, and a stale entry fails.

Usage: check_write_path_test.py <source root>
"""
import importlib.machinery
import importlib.util
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# Each planted line and the call the check is to name for it.
PLANTED = [
    ("::unlink(p);", "unlink"),
    ("unlink(p);", "unlink"),
    ("unlinkat(fd, n, 0);", "unlinkat"),
    ("std::remove(p);", "remove"),
    ("::rename(a, b);", "rename"),
    ("renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);", "renameat2"),
    ("syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 0);", "syscall"),
    ("::truncate(p, 0);", "truncate"),
    ("::rmdir(p);", "rmdir"),
    ("::mkdir(p, 0777);", "mkdir"),
    ("::link(a, b);", "link"),
    ("::symlink(a, b);", "symlink"),
    ("::fsync(fd);", "fsync"),
    ("const int fd = ::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);", "open for writing"),
    ("const int fd2 = ::openat(dir, n, O_RDWR |", "openat for writing"),
    ("FILE* f = std::fopen(p, \"w\");", "fopen for writing"),
    ("std::ofstream out(p);", "std::ofstream"),
    ("std::filesystem::remove(p);", "std::filesystem::remove"),
    ("std::filesystem::rename(a, b);", "std::filesystem::rename"),
    ("std::filesystem::create_directories(p);", "std::filesystem::create_directories"),
    ("std::filesystem::remove_all(p);", "std::filesystem::remove_all"),
    ("fs::remove(p);", "std::filesystem::remove"),
    ("QFile::remove(p);", "QFile::remove"),
    ("QFile::rename(a, b);", "QFile::rename"),
    ("QFile::moveToTrash(p);", "QFile::moveToTrash"),
    ("QFile::copy(a, b);", "QFile::copy"),
    ("file.remove();", "QFile::remove"),
    ("file->moveToTrash();", "QFile::moveToTrash"),
    ("file.open(QIODevice::WriteOnly | QIODevice::Truncate);", "QFile::open for writing"),
    ("QSaveFile save(p);", "QSaveFile"),
    ("QDir().mkpath(p);", "QDir::mkpath"),
    ("QDir(p).mkdir(n);", "QDir::mkdir"),
    ("QDir(p).rmdir(n);", "QDir::rmdir"),
    ("QDir(p).remove(n);", "QDir::remove"),
    ("QDir().rename(a, b);", "QDir::rename"),
    ("dir.removeRecursively();", "QDir::removeRecursively"),
    ("fs::RemoveName(p);", "fs::RemoveName"),
    ("fs::MoveFileReplacing(a, b);", "fs::MoveFileReplacing"),
    ("fs::MoveToTrash(p);", "fs::MoveToTrash"),
    ("fs::PlaceFileNoReplace(a, b);", "fs::PlaceFileNoReplace"),
    ("fs::PlaceWorkFileAtFlush(a, b);", "fs::PlaceWorkFileAtFlush"),
    ("fs::MakeFolder(p);", "fs::MakeFolder"),
    ("WithRetries(fs::MoveFileNoReplace, a, b);", "fs::MoveFileNoReplace"),
    ("AppendTrackRecord(1, t);", "AppendTrackRecord"),
    ("::ftruncate(fd, 0);", "ftruncate"),
    ("::pwrite(fd, b, n, 0);", "pwrite"),
    ("::write(fd, b, n);", "write"),
    ("::fallocate(fd, 0, 0, n);", "fallocate"),
    ("::chmod(p, 0600);", "chmod"),
    ("::fchmod(fd, 0600);", "fchmod"),
    ("::fchown(fd, 0, 0);", "fchown"),
    ("::utimensat(dir, n, times, 0);", "utimensat"),
    ("const int t = ::mkstemp(buf);", "mkstemp"),
    ("::mkfifo(p, 0600);", "mkfifo"),
    ("::copy_file_range(a, nullptr, b, nullptr, n, 0);", "copy_file_range"),
    ("const int fd3 = ::open(p, flags);", "open for writing"),
    ("const int fd4 = ::openat(dir, n, flags, 0600);", "openat for writing"),
    ("void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);", "mmap for writing"),
    ("file2.rename(b);", "QFile::rename"),
    ("file2.copy(b);", "QFile::copy"),
    ("file2.resize(0);", "QFile::resize"),
    ("held->setPermissions(QFileDevice::ReadOwner);", "QFile::setPermissions"),
    ("QFile(p).resize(0);", "QFile::resize"),
    ("dir2.remove(n);", "QDir::remove"),
    ("dir2.rename(a, b);", "QDir::rename"),
    ("fs::RemoveFolderAt(dir, n, p);", "fs::RemoveFolderAt"),
    ("fs::CutFile(p, 0);", "fs::CutFile"),
    ("fs::PlaceLinkNoReplaceAt(dir, n, text, p);", "fs::PlaceLinkNoReplaceAt"),
    ("QSettings settings(p, QSettings::IniFormat);", "QSettings"),
    ("std::system(\"rm -rf x\");", "system"),
    ("QProcess::execute(\"rm\", {p});", "QProcess"),
    ("ini::Write(LibraryFile, kLibrarySection, QStringLiteral(\"ID_COUNT\"), QString::number(n));", "ID_COUNT write"),
    ("ini::WriteNow(LibraryFile, kLibrarySection, \"ID_COUNT\", v);", "ID_COUNT write"),
    ("fs::ReplaceFileWithData(TrackRecordFile, data);", "record file write"),
    ("fs::AppendToFile(TrackRecordFile, record);", "record file write"),
]
# Lines that name the same words but make no file call of their own.
HARMLESS = [
    "O_CREAT);",  # the second line of the openat above
    "text.remove(0, 1);",
    "hash.remove(key);",
    "name.truncate(3);",
    "list.resize(2);",
    "QFile::exists(p);",
    "file.open(QIODevice::ReadOnly);",
    "if (f.open(QIODevice::ReadOnly)) names.Append(n);",
    "const int in = ::open(p, O_RDONLY | O_CLOEXEC);",
    "FILE* g = std::fopen(p, \"rb\");",
    "txn::RemoveName(p);",
    "txn::MakeFolder(p);",
    "txn::RemoveWorkFile(p);",
    "txn::AppendRecord(1, t);",
    "txn::PlaceLinkNoReplaceAt(dir, n, text, p);",
    "fs::ReplaceFileWithData(p, d);",
    "// QFile::remove(p); ::unlink(p);",
    "const char* s = \"unlink(p) QDir().mkpath(p)\";",
    "/* fs::RemoveName(p); */",
    "QFile file2(p);",
    "std::unique_ptr<QFile> held;",
    "QDir dir2(p);",
    "dir2.exists(n);",
    "file2.exists();",
    "buffer.write(data);",
    "out->write(b, n, 0);",
    "const bool wrote = write(path, temp);",
    "const int in2 = ::open(p, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);",
    "const int in3 = ::openat(dir, n, O_RDONLY | O_CLOEXEC);",
    "list.copy(a, b);",
    "void* r = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);",
    "::fstat(fd, &st);",
    "ini::Write(LibraryFile, kLibrarySection, QStringLiteral(\"ALBUM_COUNT\"), n);",
    "WriteIdCount(n);",
    "fs::ReplaceFileWithData(FreeIdFile, d);",
    "const QString count = ini::Read(LibraryFile, kLibrarySection, \"ID_COUNT\");",
]


def load_check(root):
    loader = importlib.machinery.SourceFileLoader("check_write_path", str(root / "scripts" / "check-write-path"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def run_check(root):
    return subprocess.run([sys.executable, str(root / "scripts" / "check-write-path"), str(root)],
                          capture_output=True, text=True).returncode


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        shutil.copytree(source / "app", root / "app")
        (root / "scripts").mkdir()
        for name in ("check-write-path", "write-path-allowlist"):
            if (source / "scripts" / name).exists():
                shutil.copy(source / "scripts" / name, root / "scripts" / name)
        check = load_check(root)

        # The tree as it is passes.
        if run_check(root) != 0 or check.findings(root):
            failures.append("the tree as it is fails: " + "; ".join(check.findings(root)))

        # Every folder of app/ (app/ itself too) gets a file with every planted call and look-alike.
        folders = [root / "app"] + sorted(p for p in (root / "app").rglob("*") if p.is_dir())
        body = "\n".join(["void Planted() {"] + ["    " + line for line, _ in PLANTED] +
                         ["    " + line for line in HARMLESS] + ["}", ""])
        first = 2  # the line of PLANTED[0]
        for folder in folders:
            (folder / "planted_write.cpp").write_text(body)
        found = set(check.findings(root))
        reported = {}
        for line in found:
            m = re.match(r"([^:]+):(\d+): (.*?): ", line)
            if m:
                reported.setdefault(m.group(1), set()).add((int(m.group(2)), m.group(3)))
        for folder in folders:
            rel = (folder / "planted_write.cpp").relative_to(root).as_posix()
            got = reported.get(rel, set())
            for index, (line, name) in enumerate(PLANTED):
                if (first + index, name) not in got:
                    failures.append(f"{rel}: '{line}' is not reported as {name}")
            harmless = range(first + len(PLANTED), first + len(PLANTED) + len(HARMLESS))
            for number, name in sorted(got):
                if number in harmless:
                    failures.append(f"{rel}:{number}: '{HARMLESS[number - harmless.start]}' is reported as {name}")
        if run_check(root) != 1:
            failures.append("the planted tree does not fail the check's run")
        for folder in folders:
            (folder / "planted_write.cpp").unlink()

        # An allowlist entry passes its own call in its own file, not another call there; an entry
        # whose call is gone fails.
        target = root / "app" / "player" / "allowed_write.cpp"
        target.write_text("void Allowed() {\n    QFile::remove(p);\n    fs::RemoveName(p);\n}\n")
        allowlist = root / "scripts" / "write-path-allowlist"
        allowlist.write_text("# a comment\napp/player/allowed_write.cpp  QFile::remove\n"
                             "app/player/allowed_write.cpp  QSaveFile\n")
        found = check.findings(root)
        rel = "app/player/allowed_write.cpp"
        if any(line.startswith(rel + ":2:") for line in found):
            failures.append("an allowed call is reported: " + "; ".join(found))
        if not any(line.startswith(rel + ":3: fs::RemoveName") for line in found):
            failures.append("a call that the allowlist does not name for its file passes: " + "; ".join(found))
        if not any("write-path-allowlist" in line and "QSaveFile" in line for line in found):
            failures.append("an allowlist entry whose call is gone passes: " + "; ".join(found))

    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(PLANTED)} calls planted in each of {len(folders)} folders of app/ fail the check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
