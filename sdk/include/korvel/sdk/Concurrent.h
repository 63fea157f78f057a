#pragma once

#include <memory>
#include <utility>

#include <tbb/concurrent_hash_map.h>
#include <tbb/concurrent_queue.h>

namespace Korvel::Sdk {

// TBB's concurrent containers on the standard allocator. TBB's own allocator keeps freed nodes
// in per-thread pools and hands them to other threads in ways the address and thread sanitizers
// cannot see: a node freed by one thread and reused by another reads as a data race, and a use
// after free inside such a pool goes unnoticed. Node memory from malloc is visible to both.

template <class Key, class Value>
using ConcurrentMap =
    tbb::concurrent_hash_map<Key, Value, tbb::tbb_hash_compare<Key>, std::allocator<std::pair<const Key, Value>>>;

template <class Value>
using ConcurrentQueue = tbb::concurrent_queue<Value, std::allocator<Value>>;

}  // namespace Korvel::Sdk
