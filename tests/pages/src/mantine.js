import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import { MantineProvider, Select } from "@mantine/core";
import "@mantine/core/styles.css";
import { markControls, record } from "./watch.js";

markControls("[role=option]");

function Page() {
  const [country, setCountry] = useState(null);
  return h(MantineProvider, null,
    h("div", { style: { width: 240, margin: 16 } },
      // A read-only input in a combobox wrapper: the list opens on its click, in a portal.
      h(Select, {
        label: "Country", placeholder: "Pick a country", value: country, "data-control": "country",
        data: ["Austria", "Belgium", "Chile", "Denmark"],
        comboboxProps: { withinPortal: true, transitionProps: { duration: 0 } },
        onChange: (value) => { setCountry(value); record("country", value); },
      })));
}

createRoot(document.getElementById("root")).render(h(Page));
