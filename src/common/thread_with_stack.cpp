/*
 * Starts a raw pthread because std::thread offers no stack size, hands it the work through a Job
 * on the caller's stack, and joins before returning, so the Job and the work outlive the thread.
 */
#include "common/thread_with_stack.h"

#include <pthread.h>

#include <cstring>

namespace common {

namespace {
struct Job {
    const std::function<void()>* work;
    std::string name;
};

void* thread_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // Linux thread names hold 15 bytes plus the terminator, hence the cut.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    (*job->work)();
    return nullptr;
}
}  // namespace

Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
        pthread_attr_destroy(&attr);
        return error(std::strerror(rc));
    }
    Job job{&work, name};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return error(std::strerror(rc));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace common
