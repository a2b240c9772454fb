// statvfs for loopcut.js under node (linked with --js-library): the free
// space of the file system that holds the path, as node finds it (18.15 and
// later). Emscripten's own answer is made up, 2 GB free everywhere, which
// would refuse a run larger than that and let one onto a full disk. Without
// node's statfsSync it fails, and the run goes ahead unchecked, as it does
// wherever the space cannot be found out.
mergeInto(LibraryManager.library, {
  __syscall_statfs64__deps: ['$SYSCALLS', '$ERRNO_CODES'],
  __syscall_statfs64: function(path, size, buf) {
    var fs = require('fs');
    if (typeof fs.statfsSync != 'function') return -{{{ cDefine('ENOSYS') }}};
    var status;
    try {
      status = fs.statfsSync(SYSCALLS.getStr(path));
    } catch (e) {
      return -(ERRNO_CODES[e.code] || {{{ cDefine('EIO') }}});
    }
    // Counts have 32 bits here: 16 TB of 4 KiB blocks.
    var count = function(n) { return Math.min(n, 0xFFFFFFFF); };
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_bsize, 'status.bsize', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_frsize, 'status.bsize', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_blocks, 'count(status.blocks)', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_bfree, 'count(status.bfree)', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_bavail, 'count(status.bavail)', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_files, 'count(status.files)', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_ffree, 'count(status.ffree)', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_fsid, '0', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_flags, '0', 'i32') }}};
    {{{ makeSetValue('buf', C_STRUCTS.statfs.f_namelen, '255', 'i32') }}};
    return 0;
  },
});
