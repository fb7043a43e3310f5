/*
 * Wraps the default SQLite VFS by registering a copy of it with its own open function, which lays
 * a shim file in front of the real one. The shim's methods forward to the real file, but writes
 * and size hints first look at a flag shared by all files of the object, and while it is set they
 * fail and are counted. Build the object before opening the connections it should affect, and keep
 * it alive until they are closed, since both SQLite and the shims hold pointers into it.
 */
#pragma once
// A disk that fills up while a test says so: a SQLite VFS over the default one, made the default for the
// length of its life, whose file writes and growths fail as the unix VFS reports a full disk (SQLITE_FULL)
// while it is full, and pass once there is room again. Only connections opened meanwhile use it.

#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>

namespace full_disk {

class FullDisk {
public:
    FullDisk() {
        real_ = sqlite3_vfs_find(nullptr);
        if (real_ == nullptr) {
            throw std::runtime_error("no default SQLite VFS");
        }
        // The copy keeps the real VFS's other entries, such as delete and path handling, so only
        // opening differs.
        vfs_ = *real_;
        // SQLite allocates this many bytes per open file, so the size has to cover the shim and
        // the real file behind it.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.zName = "varnel-full-disk";
        vfs_.pAppData = this;
        vfs_.xOpen = &FullDisk::open;
        // The 1 makes this VFS the default, so code that names no VFS picks it up.
        if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) {
            throw std::runtime_error("couldn't register the full-disk VFS");
        }
    }
    ~FullDisk() {
        sqlite3_vfs_unregister(&vfs_);
        // Registering a VFS that is already known only makes it the default again.
        sqlite3_vfs_register(real_, 1);
    }
    // SQLite keeps the address of vfs_, and pAppData holds this object's address, so a copy would
    // point back at the first one.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void fill() { full_.store(true); }
    void make_room() { full_.store(false); }
    // Writes refused while full.
    int refused() const { return refused_.load(); }

private:
    // Our file first, the real VFS's file right behind it.
    struct File {
        // Has to stay the first member: SQLite passes a pointer to it, which of() casts back to
        // the whole File.
        sqlite3_file base;
        FullDisk* disk;
        sqlite3_io_methods methods;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }

    // Counts as a side effect, so call it just once per operation that can be refused.
    bool refuse() {
        if (!full_.load()) {
            return false;
        }
        refused_.fetch_add(1);
        return true;
    }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
        auto* disk = static_cast<FullDisk*>(vfs->pAppData);
        File& shim = of(file);
        std::memset(&shim, 0, sizeof(File));
        // The real open gets its own VFS rather than the copy, whose pAppData has been replaced.
        const int opened = disk->real_->xOpen(disk->real_, name, shim.real(), flags, out_flags);
        // Tests the method table, not the result code, because SQLite closes a file whose table is
        // set even if opening failed. Here the shim's table stays null from the memset, so SQLite
        // won't call close.
        if (shim.real()->pMethods == nullptr) {
            return opened;
        }
        shim.disk = disk;
        // The copied iVersion tells SQLite which of the later methods, such as shared memory and
        // fetch, it may call.
        shim.methods = *shim.real()->pMethods;
        shim.methods.xClose = [](sqlite3_file* f) { return of(f).real()->pMethods->xClose(of(f).real()); };
        shim.methods.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
            return of(f).real()->pMethods->xRead(of(f).real(), data, amount, offset);
        };
        shim.methods.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
            if (of(f).disk->refuse()) {
                return SQLITE_FULL;
            }
            return of(f).real()->pMethods->xWrite(of(f).real(), data, amount, offset);
        };
        shim.methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return of(f).real()->pMethods->xTruncate(of(f).real(), size);
        };
        shim.methods.xSync = [](sqlite3_file* f, int flags) {
            return of(f).real()->pMethods->xSync(of(f).real(), flags);
        };
        shim.methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return of(f).real()->pMethods->xFileSize(of(f).real(), size);
        };
        shim.methods.xLock = [](sqlite3_file* f, int level) {
            return of(f).real()->pMethods->xLock(of(f).real(), level);
        };
        shim.methods.xUnlock = [](sqlite3_file* f, int level) {
            return of(f).real()->pMethods->xUnlock(of(f).real(), level);
        };
        shim.methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return of(f).real()->pMethods->xCheckReservedLock(of(f).real(), out);
        };
        // The hint announces growth ahead of the writes. The operation is tested first, so other
        // controls pass and aren't counted even while full.
        shim.methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            if (op == SQLITE_FCNTL_SIZE_HINT && of(f).disk->refuse()) {
                return SQLITE_FULL;
            }
            return of(f).real()->pMethods->xFileControl(of(f).real(), op, arg);
        };
        shim.methods.xSectorSize = [](sqlite3_file* f) {
            return of(f).real()->pMethods->xSectorSize(of(f).real());
        };
        shim.methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return of(f).real()->pMethods->xDeviceCharacteristics(of(f).real());
        };
        shim.methods.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return of(f).real()->pMethods->xShmMap(of(f).real(), region, size, extend, out);
        };
        shim.methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            return of(f).real()->pMethods->xShmLock(of(f).real(), offset, n, flags);
        };
        shim.methods.xShmBarrier = [](sqlite3_file* f) { of(f).real()->pMethods->xShmBarrier(of(f).real()); };
        shim.methods.xShmUnmap = [](sqlite3_file* f, int remove) {
            return of(f).real()->pMethods->xShmUnmap(of(f).real(), remove);
        };
        shim.methods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
            return of(f).real()->pMethods->xFetch(of(f).real(), offset, amount, out);
        };
        shim.methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
            return of(f).real()->pMethods->xUnfetch(of(f).real(), offset, page);
        };
        // The table lives inside the shim itself, so it lasts exactly as long as SQLite's
        // allocation for the file.
        shim.base.pMethods = &shim.methods;
        return opened;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<bool> full_ = false;
    std::atomic<int> refused_ = 0;
};

} // namespace full_disk
