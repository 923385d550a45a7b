import { createApp, h, ref } from "vue";
import { NSelect, NSwitch, NTabPane, NTabs } from "naive-ui";
import { markControls, record } from "./watch.js";

markControls(".n-base-select-option, .n-tabs-tab");

// Naive UI on Vue, through render functions: a select, tabs and a switch, none of them a form
// field or a button.
createApp({
  setup() {
    const colour = ref(null);
    const tab = ref("details");
    const alerts = ref(false);
    return () => h("div", { style: { width: 260, margin: "16px" } }, [
      h(NSelect, {
        value: colour.value, placeholder: "Pick a colour", "data-control": "colour",
        options: ["Amber", "Blue", "Coral"].map((name) => ({ label: name, value: name.toLowerCase() })),
        "onUpdate:value": (value) => { colour.value = value; record("colour", value); },
      }),
      h(NTabs, {
        value: tab.value, "onUpdate:value": (value) => { tab.value = value; record("tab", value); },
      }, () => [
        h(NTabPane, { name: "details", tab: "Details" }, () => "About the lamp"),
        h(NTabPane, { name: "reviews", tab: "Reviews" }, () => "Two reviews"),
      ]),
      h(NSwitch, {
        value: alerts.value, "aria-label": "Alerts", "data-control": "alerts",
        "onUpdate:value": (value) => { alerts.value = value; record("alerts", value); },
      }),
    ]);
  },
}).mount("#root");
