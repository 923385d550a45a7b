import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import {
  Button, Checkbox, FormControl, FormControlLabel, InputLabel, Menu, MenuItem, Select, Slider, Switch, Tab, Tabs,
} from "@mui/material";
import { record } from "./watch.js";

function Page() {
  const [saved, setSaved] = useState(0);
  const [tab, setTab] = useState(0);
  const [menuAt, setMenuAt] = useState(null);
  const [size, setSize] = useState("");
  const [volume, setVolume] = useState(20);
  const [hours, setHours] = useState([9, 17]);
  return h("div", null,
    h(Button, { variant: "contained", "data-control": "save", onClick: () => { setSaved(saved + 1); record("saved", saved + 1); } },
      "Save draft"),
    h(FormControlLabel, {
      label: "Weekly digest", "data-control": "digest",
      control: h(Checkbox, { onChange: (e) => record("digest", e.target.checked) }),
    }),
    h(FormControlLabel, {
      label: "Dark mode", "data-control": "dark",
      control: h(Switch, { onChange: (e) => record("dark", e.target.checked) }),
    }),
    h(Tabs, { value: tab, onChange: (e, value) => { setTab(value); record("tab", value); } },
      h(Tab, { label: "Details" }),
      h(Tab, { label: "Reviews", "data-control": "reviews" })),
    h(Button, { "data-control": "account", onClick: (e) => setMenuAt(e.currentTarget) }, "Account"),
    h(Menu, { open: menuAt !== null, anchorEl: menuAt, onClose: () => setMenuAt(null) },
      h(MenuItem, { "data-control": "profile", onClick: () => { setMenuAt(null); record("menu", "profile"); } }, "Profile"),
      h(MenuItem, { onClick: () => { setMenuAt(null); record("menu", "settings"); } }, "Settings")),
    h("div", { style: { margin: "16px 0" } },
      h(FormControl, { sx: { minWidth: 160 } },
        h(InputLabel, { id: "size-label" }, "Size"),
        h(Select, {
          labelId: "size-label", label: "Size", value: size, name: "size", "data-control": "size",
          onChange: (e) => { setSize(e.target.value); record("size", e.target.value); },
        },
          h(MenuItem, { value: "small" }, "Small"),
          h(MenuItem, { value: "medium", "data-control": "medium" }, "Medium"),
          h(MenuItem, { value: "large", "data-control": "large" }, "Large")))),
    h("div", { style: { width: 300, margin: "16px" } },
      h(Slider, {
        "aria-label": "Volume", value: volume, min: 0, max: 100, step: 5,
        onChange: (e, value) => { setVolume(value); record("volume", value); },
      })),
    // Two thumbs, each named: a thumb moved past the other swaps with it and takes the focus over.
    h("div", { style: { width: 300, margin: "16px" } },
      h(Slider, {
        getAriaLabel: (index) => (index === 0 ? "Opens at" : "Closes at"), value: hours, min: 0, max: 24, step: 1,
        onChange: (e, value) => { setHours(value); record("hours", value); },
      })));
}

createRoot(document.getElementById("root")).render(h(Page));
