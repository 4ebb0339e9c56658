// The part every list command shares: paging, and walking the items of its answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/encoding.h"
#include "core/error.h"

namespace vantora::client {

// The callback of Each and of paging: an item or an error; true continues.
template <class Item>
using IterateItemFunc = std::function<bool(const Item* item, const Error& err)>;

// Calls `fn` with each item in order until it returns false (the body of a list command's Each).
template <class Item>
void each_item(const std::vector<Item>& items, const IterateItemFunc<Item>& fn) {
  for (const auto& item : items)
    if (!fn(&item, {})) return;
}

namespace detail {
template <class M>
struct list_items_member;
template <class R, class I>
struct list_items_member<std::vector<I> R::*> {
  using Response = R;
  using Item = I;
};
}  // namespace detail

// A list command derives from ListCommandOps<itself, &ItsAnswer::ItemsMember>; the command keeps
// its own fields (with `Page` and `PageSize`), `meta` and `fields`, and gets from here:
//   - `Response` (the answer record owning ItemsMember) and `Item` (its element type);
//   - ListRequest(), a copy of itself, so a list command is its own Listable;
//   - SetPage and SetPageSize, used by paging;
//   - Each over the answer's items (Items, to take them over), and for any other answer the
//     callback once, with no item
//     and "wrong type, <Response> was expected, got <%T of the answer>".
// The base holds no data, so designated initializers of the command stay as they were
// (`ListZones{.Name = "x"}`).
template <class Self, auto ItemsMember>
struct ListCommandOps {
  using Response = typename detail::list_items_member<decltype(ItemsMember)>::Response;
  using Item = typename detail::list_items_member<decltype(ItemsMember)>::Item;

  Result<Self> ListRequest() const { return self(); }
  void SetPage(int p) { self().Page = p; }
  void SetPageSize(int s) { self().PageSize = s; }
  void Each(const Response& resp, const IterateItemFunc<Item>& fn) const {
    each_item(resp.*ItemsMember, fn);
  }
  // The items of an answer, to be taken over (ListWithContext).
  std::vector<Item>& Items(Response& resp) const { return resp.*ItemsMember; }
  template <class Other>
  void Each(const Other&, const IterateItemFunc<Item>& fn) const {
    fn(nullptr,
       Error("wrong type, " + type_name<Response>() + " was expected, got " + type_of<Other>()));
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace vantora::client
