// Generic resource operations: get exactly one, list across pages, paginate, delete; the
// naming of commands.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "client/client.h"

namespace vantora::client {

// "%T cannot be nil": the ListRequest of a null list command.
template <class LC>
Result<LC> ListRequestOf(const LC* cmd) {
  if (!cmd) return Error(strprintf("%s cannot be nil", type_of<LC>()));
  return cmd->ListRequest();
}

// The API command name: `api_name_override` when the command declares one (a command that
// shares its meta data with another), else the name of its meta data. A command without usable
// meta data is a programming error: the process stops with info's message.
template <class C>
std::string APIName(const C& command) {
  if constexpr (requires { C::api_name_override; }) {
    (void)command;
    return std::string(C::api_name_override);
  } else {
    auto i = info(command);
    if (!i) {
      std::fprintf(stderr, "%s\n", i.error().message().c_str());
      std::abort();
    }
    return std::string(i->Name);
  }
}

// The command's help text, or "*missing description*".
template <class C>
std::string APIDescription(const C& command) {
  auto i = info(command);
  if (!i) return "*missing description*";
  return std::string(i->Description);
}

// A new, empty final answer record of a command.
template <Command C>
ResponseOf<C> Response(const C&) {
  return ResponseOf<C>{};
}

// A closable queue between a producer thread and a consumer (AsyncListWithContext).
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  // Blocks while full (an unbuffered channel waits for the receiver). False once closed.
  bool send(T value) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return closed_ || q_.size() < std::max<size_t>(capacity_, 1); });
    if (closed_) return false;
    q_.push_back(std::move(value));
    cv_.notify_all();
    if (capacity_ == 0) cv_.wait(l, [&] { return closed_ || q_.empty(); });
    return true;
  }
  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> receive() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }
  void close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// The items of a listing running in the background, in answer order, in one stream with the
// error that ends it, so that no order of reading can block: `next` gives each item, then the
// error if the listing failed (after the items received before it), then nothing. Dropping the
// AsyncList (or calling `close`) before the end stops the background task at its next item.
template <class Item>
class AsyncList {
 public:
  explicit AsyncList(size_t buffered)
      : channel_(std::make_shared<Channel<Result<Item>>>(buffered)) {}
  AsyncList(AsyncList&&) noexcept = default;
  AsyncList& operator=(AsyncList&&) noexcept = default;
  AsyncList(const AsyncList&) = delete;
  AsyncList& operator=(const AsyncList&) = delete;
  ~AsyncList() { close(); }

  // The next item or the listing's error; nullopt once everything has been delivered.
  std::optional<Result<Item>> next() { return channel_ ? channel_->receive() : std::nullopt; }
  // No more items are wanted.
  void close() {
    if (channel_) channel_->close();
  }

  // The producer's end.
  const std::shared_ptr<Channel<Result<Item>>>& channel() const { return channel_; }

 private:
  std::shared_ptr<Channel<Result<Item>>> channel_;
};

namespace detail {
template <class L>
Result<ListCommandOf<L>> list_request(const L& listable) {
  return listable.ListRequest();
}
}  // namespace detail

template <Listable L>
void Client::PaginateWithContext(const Context& ctx, const L& listable,
                                 const IterateItemFunc<ItemOf<L>>& callback) const {
  using LC = ListCommandOf<L>;
  static_assert(ListCommand<LC>, "ListRequest must give a list command");
  auto req = detail::list_request(listable);
  if (!req) {
    callback(nullptr, req.error());
    return;
  }
  LC cmd = std::move(*req);
  int pageSize = PageSize;
  for (int page = 1;; ++page) {
    cmd.SetPage(page);
    cmd.SetPageSize(pageSize);
    auto resp = RequestWithContext(ctx, cmd);
    if (!resp) {
      const auto* er = errors::as<ErrorResponse>(resp.error());
      if (er && er->ErrorCode == ErrorCode::ParamError && page == 1) return;
      callback(nullptr, resp.error());
      return;
    }
    int count = 0;
    bool stopped = false;
    cmd.Each(*resp, [&](const ItemOf<L>* item, const Error& err) {
      bool more;
      if (auto cerr = ctx.err())
        more = callback(nullptr, cerr);
      else
        more = callback(item, err);
      if (more)
        ++count;
      else
        stopped = true;
      return more;
    });
    if (count < pageSize || stopped) return;
  }
}

template <Listable L>
void Client::Paginate(const L& listable, const IterateItemFunc<ItemOf<L>>& callback) const {
  PaginateWithContext(timeout_context(), listable, callback);
}

template <Listable L>
Result<std::vector<ItemOf<L>>> Client::ListWithContext(const Context& ctx,
                                                       const L& listable) const {
  // The paging of PaginateWithContext, with each page's items taken over from its answer (not
  // copied, so that a large list is not held twice, nor grown by doubling).
  using LC = ListCommandOf<L>;
  auto req = detail::list_request(listable);
  if (!req) return req.error();
  LC cmd = std::move(*req);
  std::vector<ItemOf<L>> items;
  const int pageSize = PageSize;
  for (int page = 1;; ++page) {
    cmd.SetPage(page);
    cmd.SetPageSize(pageSize);
    auto resp = RequestWithContext(ctx, cmd);
    if (!resp) {
      const auto* er = errors::as<ErrorResponse>(resp.error());
      if (er && er->ErrorCode == ErrorCode::ParamError && page == 1) return items;
      return resp.error();
    }
    auto& got = cmd.Items(*resp);
    if (!got.empty())
      if (auto err = ctx.err()) return err;
    const size_t n = got.size();
    if (items.empty()) {
      items = std::move(got);
    } else {
      items.reserve(items.size() + n);
      std::move(got.begin(), got.end(), std::back_inserter(items));
    }
    if (n < static_cast<size_t>(std::max(pageSize, 0))) return items;
  }
}

template <Listable L>
Result<std::vector<ItemOf<L>>> Client::ListWithContext(const Context& ctx,
                                                       const L* listable) const {
  if (!listable)
    return Error(strprintf("g Listable shouldn't be nil, got %s", go_syntax_ref(listable)));
  return ListWithContext(ctx, *listable);
}

template <Listable L>
Result<std::vector<ItemOf<L>>> Client::List(const L& listable) const {
  return ListWithContext(timeout_context(), listable);
}

template <Listable L>
Result<ItemOf<L>> Client::GetWithContext(const Context& ctx, const L& listable) const {
  auto items = ListWithContext(ctx, listable);
  if (!items) return items.error();
  if (items->size() == 1) {
    // An answer about another object than the one asked for by id is no answer.
    if constexpr (requires {
                    { listable.ID } -> std::convertible_to<const std::optional<UUID>&>;
                    { items->front().ID } -> std::convertible_to<const std::optional<UUID>&>;
                  }) {
      const std::optional<UUID>& asked = listable.ID;
      const std::optional<UUID>& got = items->front().ID;
      if (asked && got && !(*asked == *got))
        return Error(strprintf("the cloud answered the object %s when asked for %s", got->String(),
                               asked->String()));
    }
    return std::move(items->front());
  }

  auto req = detail::list_request(listable);
  if (!req) return req.error();
  auto params = Payload(*req);
  if (!params) return params.error();
  // The description names what was looked for: no credential and nothing of a signature.
  for (const char* k : {"apikey", "expires", "response", "signature", "signatureversion"})
    params->Del(k);
  std::string query = EncodeForm(*params);
  std::string described;
  for (char c : query) {
    if (c == '&')
      described += ", ";
    else
      described += c;
  }
  if (items->size() > 1) return Error("more than one element found: " + described);
  return NotFoundError("not found, query: " + described);
}

template <Listable L>
Result<ItemOf<L>> Client::Get(const L& listable) const {
  return GetWithContext(timeout_context(), listable);
}

template <Listable L>
AsyncList<ItemOf<L>> Client::AsyncListWithContext(const Context& ctx, const L& listable) const {
  using Item = ItemOf<L>;
  AsyncList<Item> out(static_cast<size_t>(std::max(PageSize, 1)));
  // The task works on its own copies of the client and the listable.
  std::thread([self = *this, ctx, listable, stream = out.channel()] {
    auto req = detail::list_request(listable);
    if (!req) {
      stream->send(req.error());
    } else {
      self.PaginateWithContext(ctx, listable, [&](const Item* item, const Error& err) {
        if (err) {
          stream->send(err);
          return false;
        }
        return stream->send(*item);  // false once the consumer closed the list
      });
    }
    stream->close();
  }).detach();
  return out;
}

template <Deletable D>
Error Client::DeleteWithContext(const Context& ctx, const D& deletable) const {
  return deletable.Delete(ctx, *this);
}

template <Deletable D>
Error Client::Delete(const D& deletable) const {
  return DeleteWithContext(timeout_context(), deletable);
}

}  // namespace vantora::client
