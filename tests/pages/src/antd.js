import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import { Select } from "antd";
import { markControls, record } from "./watch.js";

markControls(".ant-select-item-option");

function Page() {
  const [city, setCity] = useState(undefined);
  return h("div", { style: { width: 240, margin: 16 } },
    // An <input role=combobox readonly> in the select's box; the list, drawn in a portal, opens on
    // mousedown and names its options by no role.
    h(Select, {
      "aria-label": "City", placeholder: "Pick a city", value: city, style: { width: 200 }, "data-control": "city",
      options: ["Lisbon", "Madrid", "Oslo", "Rome"].map((name) => ({ value: name.toLowerCase(), label: name })),
      onChange: (value) => { setCity(value); record("city", value); },
    }));
}

createRoot(document.getElementById("root")).render(h(Page));
