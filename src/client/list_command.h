// The part every list command shares: paging, and walking the items of its answer.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace vantora::client {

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
//   - Each over the answer's items, and for any other answer the callback once, with no item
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
