import { mount } from "svelte";
import Page from "./bitsui.svelte";

mount(Page, { target: document.getElementById("root") });
