/*
 * Tests the reader/writer lock on one thread and the file locks through two separate opens of one
 * temporary file. The first test locks and unlocks in both modes, then spoils a guard word and
 * passes null pointers to see the refusals. The second probes each state with a non-blocking flock
 * on the other descriptor, so a conflict shows up as an error and not as a hang.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/core/locks.h"

namespace kvgss {
namespace {

TEST(LocksTest, ReaderWriterLockChecksItsGuards) {
  gssp_rwlock* lock = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(gssp_rwlock_create(&minor, &lock), kGssComplete);
  EXPECT_EQ(gssp_rwlock_lock_shared(&minor, lock), kGssComplete);
  EXPECT_EQ(gssp_rwlock_lock_shared(&minor, lock), kGssComplete);  // readers share
  EXPECT_EQ(gssp_rwlock_unlock(&minor, lock, true), kGssComplete);
  EXPECT_EQ(gssp_rwlock_unlock(&minor, lock, true), kGssComplete);
  EXPECT_EQ(gssp_rwlock_lock_exclusive(&minor, lock), kGssComplete);
  EXPECT_EQ(gssp_rwlock_unlock(&minor, lock, false), kGssComplete);

  uint32_t saved;
  // The first guard word is the first member, so these four octets are enough to spoil it. It is
  // put back afterwards because destroy makes the same check and would refuse the lock.
  std::memcpy(&saved, lock, 4);
  uint32_t broken = 0;
  std::memcpy(lock, &broken, 4);
  EXPECT_EQ(gssp_rwlock_lock_exclusive(&minor, lock), kGssFailure);
  EXPECT_EQ(minor, kMinorLockFailed);
  std::memcpy(lock, &saved, 4);

  EXPECT_EQ(gssp_rwlock_lock_shared(&minor, nullptr), kGssFailure);
  EXPECT_EQ(minor, kMinorLockNoObject);
  EXPECT_EQ(gssp_rwlock_create(&minor, nullptr), kGssFailure);
  EXPECT_EQ(minor, kMinorLockNoObject);
  EXPECT_EQ(gssp_rwlock_destroy(&minor, &lock), kGssComplete);
  EXPECT_EQ(lock, nullptr);
}

TEST(LocksTest, WholeFileLocks) {
  char path[] = "/tmp/kvgss_lock_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description. A second open therefore conflicts with the
  // first even within one process, which a dup of fd would not.
  int other = open(path, O_RDWR);
  ASSERT_GE(other, 0);
  uint32_t minor = 0;
  ASSERT_EQ(gssp_lock_file_exclusive(&minor, fd), kGssComplete);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(gssp_unlock_file(&minor, fd), kGssComplete);
  ASSERT_EQ(gssp_lock_file_shared(&minor, fd), kGssComplete);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);  // shared with another reader
  EXPECT_EQ(flock(other, LOCK_UN), 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  gssp_unlock_file(&minor, fd);
  close(other);
  close(fd);
  unlink(path);

  EXPECT_EQ(gssp_lock_file_exclusive(&minor, -1), kGssFailure);
  EXPECT_EQ(minor, kMinorOsError | EBADF);
}

}  // namespace
}  // namespace kvgss
