/*
 * Maps Windows file calls onto POSIX descriptors: CreateFileW opens a descriptor and registers it
 * in a mutex-guarded table under a made-up handle number, and the read, write, seek, size and
 * close calls look the handle up there before acting on the descriptor. Calls that take a name go
 * straight to stat, unlink, rename, mkdir and rmdir. Every path passes through widePath first, and
 * failures turn errno into a Windows error code through errnoToError and store it with
 * SetLastError.
 */
#include "platform/win/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/win/wide_text.h"

namespace fs = std::filesystem;

namespace {

// canWrite is true for GENERIC_WRITE or FILE_APPEND_DATA; appendOnly marks a descriptor opened
// with O_APPEND.
struct OpenFile {
    int fd;
    bool canRead, canWrite, appendOnly;
};

std::mutex g_filesMutex;
std::map<uintptr_t, OpenFile> g_files;
// Each open takes the next number, 0x1000, 0x1004 and so on; closed numbers are not handed out
// again by this counter.
uintptr_t g_nextHandle = 0x1000;

// Any errno not listed becomes ERROR_INVALID_PARAMETER.
DWORD errnoToError(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The open file of a handle, or null (and ERROR_INVALID_HANDLE).
bool findFile(HANDLE h, OpenFile* out) {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    auto it = g_files.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_files.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = it->second;
    return true;
}

}  // namespace

fs::path widePath(const wchar_t* path) {
    if (!path) return fs::path();
    std::wstring w(path);
    // Backslashes become slashes before the UTF-8 conversion: L"out\\log.txt" names out/log.txt.
    for (wchar_t& c : w)
        if (c == L'\\') c = L'/';
    return fs::path(wideToUtf8(w));
}

HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD /*shareMode*/, void* /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool read = (access & GENERIC_READ) != 0;
    bool write = (access & GENERIC_WRITE) != 0;
    bool append = (access & FILE_APPEND_DATA) != 0;
    int flags = O_CLOEXEC;
    if ((write || append) && read)
        flags |= O_RDWR;
    else if (write || append)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // O_APPEND only for append without GENERIC_WRITE: with both rights, writes go at the file
    // pointer as for a normal writable handle.
    if (append && !write) flags |= O_APPEND;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // TRUNCATE_EXISTING needs GENERIC_WRITE itself; FILE_APPEND_DATA alone is refused.
            if (!write) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS with read-only access would truncate through a handle that cannot write, so it
    // is refused as access denied.
    if ((flags & O_TRUNC) && !(write || append)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string p = widePath(path).string();
    struct stat st;
    // POSIX lets a folder be opened read-only, so folders are refused before open to give the
    // Windows answer.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // New files get mode 0644, reduced by the process umask.
    int fd = ::open(p.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(errnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_filesMutex);
    uintptr_t h = g_nextHandle;
    g_nextHandle += 4;
    g_files[h] = OpenFile{fd, read, write || append, append && !write};
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* /*overlapped*/) {
    if (written) *written = 0;
    OpenFile f;
    if (!findFile(file, &f)) return FALSE;
    if (!f.canWrite) return fail(ERROR_ACCESS_DENIED);
    if (bytes > 0 && !data) return fail(ERROR_INVALID_PARAMETER);
    const char* p = static_cast<const char*>(data);
    DWORD done = 0;
    // Loops because write may store fewer bytes than asked; an interrupted call is retried, and on
    // a real error *written reports the bytes already stored.
    while (done < bytes) {
        ssize_t r = ::write(f.fd, p + done, bytes - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (written) *written = done;
            return fail(errnoToError(errno));
        }
        done += DWORD(r);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* data, DWORD bytes, DWORD* read, void* /*overlapped*/) {
    if (read) *read = 0;
    OpenFile f;
    if (!findFile(file, &f)) return FALSE;
    if (!f.canRead) return fail(ERROR_ACCESS_DENIED);
    if (bytes > 0 && !data) return fail(ERROR_INVALID_PARAMETER);
    char* p = static_cast<char*>(data);
    DWORD done = 0;
    while (done < bytes) {
        ssize_t r = ::read(f.fd, p + done, bytes - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (read) *read = done;
            return fail(errnoToError(errno));
        }
        // A zero read is end of file: the call succeeds with the bytes gathered so far, 0 when
        // already at the end.
        if (r == 0) break;
        done += DWORD(r);
    }
    if (read) *read = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    OpenFile f;
    if (!findFile(file, &f)) return INVALID_SET_FILE_POINTER;
    // With a high part the halves form one 64-bit offset: high 1 and low 0x10 give 0x100000010;
    // without it the LONG is sign-extended, so -1 from FILE_CURRENT steps back one byte.
    int64_t dist = distanceHigh ? ((int64_t(*distanceHigh) << 32) | uint32_t(distance)) : int64_t(distance);
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    off_t pos = ::lseek(f.fd, off_t(dist), whence);
    if (pos < 0) {
        SetLastError(errnoToError(errno));
        return INVALID_SET_FILE_POINTER;
    }
    // The new position is split the same way: 0x100000010 returns 0x10 with *distanceHigh 1. A low
    // half of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, and GetLastError, set to ERROR_SUCCESS
    // below, tells the cases apart.
    if (distanceHigh) *distanceHigh = LONG(uint64_t(pos) >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(pos) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    OpenFile f;
    // 0xFFFFFFFF marks failure, with the last error set by findFile or by the fstat branch.
    if (!findFile(file, &f)) return 0xFFFFFFFFu;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        SetLastError(errnoToError(errno));
        return 0xFFFFFFFFu;
    }
    if (sizeHigh) *sizeHigh = DWORD(uint64_t(st.st_size) >> 32);
    return DWORD(uint64_t(st.st_size) & 0xFFFFFFFFu);
}

BOOL CloseHandle(HANDLE handle) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        auto it = g_files.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_files.end()) return fail(ERROR_INVALID_HANDLE);
        fd = it->second.fd;
        // The entry is removed before close, so the handle is gone even when close reports an
        // error.
        g_files.erase(it);
    }
    return ::close(fd) == 0 ? TRUE : fail(errnoToError(errno));
}

DWORD GetFileAttributesW(const wchar_t* path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (::stat(widePath(path).c_str(), &st) != 0) {
        SetLastError(errnoToError(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Anything that is not a folder, devices included, reads as FILE_ATTRIBUTE_NORMAL; stat
    // follows symbolic links.
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(const wchar_t* path) {
    DWORD attr = GetFileAttributesW(path);
    // A missing path fails with the last error GetFileAttributesW already set.
    if (attr == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return fail(ERROR_ACCESS_DENIED);
    return ::unlink(widePath(path).c_str()) == 0 ? TRUE : fail(errnoToError(errno));
}

BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
    if (!from || !to || !*from || !*to) return fail(ERROR_INVALID_PARAMETER);
    // A missing source is reported first, with the stat's error, before the target is examined.
    if (GetFileAttributesW(from) == INVALID_FILE_ATTRIBUTES) return FALSE;
    DWORD dst = GetFileAttributesW(to);
    if (dst != INVALID_FILE_ATTRIBUTES) {
        // Without MOVEFILE_REPLACE_EXISTING any existing target fails, and even with it a folder
        // target is refused.
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
        if (dst & FILE_ATTRIBUTE_DIRECTORY) return fail(ERROR_ACCESS_DENIED);
    }
    std::error_code ec;
    fs::rename(widePath(from), widePath(to), ec);
    // The filesystem error value goes through the same errno table.
    if (ec) return fail(errnoToError(ec.value()));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MoveFileW(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, 0);
}

BOOL CreateDirectoryW(const wchar_t* path, void* /*security*/) {
    if (!path || !*path) return fail(ERROR_INVALID_PARAMETER);
    // EEXIST and ENOENT get the folder codes, ERROR_ALREADY_EXISTS and ERROR_PATH_NOT_FOUND for a
    // missing parent, instead of the file codes errnoToError would give.
    if (::mkdir(widePath(path).c_str(), 0755) != 0)
        return fail(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                    : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                      : errnoToError(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL RemoveDirectoryW(const wchar_t* path) {
    if (!path || !*path) return fail(ERROR_INVALID_PARAMETER);
    return ::rmdir(widePath(path).c_str()) == 0 ? TRUE : fail(errnoToError(errno));
}

bool pathExists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    if (!path || !*path || !mode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    // Keep the mode letters the C library knows; "t" (text) has no meaning here.
    std::string m;
    // Only r, w, a, +, b and x are passed on: L"rt" becomes "r", L"w+b" stays "w+b", and L"t"
    // alone leaves nothing and fails below.
    for (const wchar_t* c = mode; *c; ++c) {
        if (*c == L'r' || *c == L'w' || *c == L'a' || *c == L'+' || *c == L'b' || *c == L'x')
            m.push_back(char(*c));
    }
    // The first kept letter must choose the mode, so L"+r" and L"bw" are refused with EINVAL.
    if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = std::fopen(widePath(path).c_str(), m.c_str());
    if (!f) SetLastError(errnoToError(errno));
    return f;
}
