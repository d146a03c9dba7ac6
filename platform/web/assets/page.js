// The web desktop page: draws the process's windows, tray, menus and message boxes from /api/desktop and sends the user's input back.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  let fetching = false;
  let again = false;
  const documentVersions = new Map();

  // One post at a time, in the order the user acted (a drag's track before
  // its end, typing before the default button).
  let posting = Promise.resolve();
  function post(path, body) {
    const sent = posting.then(() =>
      fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      }));
    posting = sent.catch(() => undefined);
    return sent;
  }

  function input(windowHandle, controlHandle, action, extra) {
    const body = Object.assign({ window: windowHandle, action }, extra || {});
    if (controlHandle) body.control = controlHandle;
    return post("/api/input", body);
  }

  // Dialog units to CSS pixels, relative to the container's origin.
  function place(el, r, origin) {
    el.style.left = `calc(var(--du-x) * ${r.x - origin.x})`;
    el.style.top = `calc(var(--du-y) * ${r.y - origin.y})`;
    el.style.width = `calc(var(--du-x) * ${r.width})`;
    el.style.height = `calc(var(--du-y) * ${r.height})`;
  }

  function makeControl(win, c) {
    let el;
    switch (c.kind) {
      case "button":
      case "default-button":
        el = document.createElement("button");
        el.type = "button";
        el.addEventListener("click", () => input(win.handle, c.handle, "click"));
        break;
      case "checkbox":
      case "radio": {
        el = document.createElement("label");
        const box = document.createElement("input");
        box.type = c.kind === "radio" ? "radio" : "checkbox";
        box.addEventListener("click", (e) => {
          // The control's own state decides; the next snapshot shows it.
          e.preventDefault();
          input(win.handle, c.handle, "click");
        });
        el.append(box, document.createElement("span"));
        break;
      }
      case "groupbox":
        el = document.createElement("fieldset");
        el.append(document.createElement("legend"));
        break;
      case "icon":
      case "bitmap":
        el = document.createElement("img");
        el.addEventListener("dblclick", (e) =>
          input(win.handle, c.handle, "double-click", { ctrl: e.ctrlKey }));
        break;
      case "combobox":
        el = document.createElement("select");
        el.addEventListener("change", () =>
          input(win.handle, c.handle, "select", { value: el.selectedIndex }));
        break;
      case "trackbar":
        el = document.createElement("input");
        el.type = "range";
        el.addEventListener("input", () =>
          input(win.handle, c.handle, "track", { value: Number(el.value) }));
        el.addEventListener("change", () =>
          input(win.handle, c.handle, "track-end", { value: Number(el.value) }));
        break;
      case "edit":
        el = document.createElement("input");
        el.type = "text";
        el.addEventListener("change", () => input(win.handle, c.handle, "type", { text: el.value }));
        break;
      default:
        el = document.createElement("span");
        if (c.kind !== "text") el.setAttribute("role", "img");
        break;
    }
    el.classList.add("control");
    el.id = `control-${c.handle}`;
    el.dataset.handle = c.handle;
    el.dataset.id = String(c.id);
    el.dataset.kind = c.kind;
    return el;
  }

  function updateControl(el, c, origin) {
    place(el, c.units, origin);
    el.hidden = !c.visible;
    const disabled = !c.enabled;
    switch (c.kind) {
      case "button":
      case "default-button":
        el.textContent = c.text;
        el.disabled = disabled;
        el.classList.toggle("default", c.default);
        el.dataset.default = String(c.default);
        if (!c.text) el.setAttribute("aria-label", c.name);
        break;
      case "checkbox":
      case "radio": {
        const box = el.querySelector("input");
        box.checked = c.checked === 1;
        box.indeterminate = c.checked === 2;
        box.disabled = disabled;
        el.querySelector("span").textContent = c.text;
        if (!c.text) box.setAttribute("aria-label", c.name);
        break;
      }
      case "groupbox":
        el.querySelector("legend").textContent = c.text;
        el.disabled = disabled;
        if (!c.text) el.setAttribute("aria-label", c.name);
        break;
      case "icon":
      case "bitmap":
        el.alt = c.name;
        if (el.getAttribute("src") !== c.image) el.setAttribute("src", c.image);
        el.setAttribute("aria-disabled", String(disabled));
        break;
      case "combobox": {
        el.setAttribute("aria-label", c.name);
        el.disabled = disabled;
        const texts = Array.from(el.options, (o) => o.text);
        if (texts.join("\n") !== c.items.join("\n") || texts.length !== c.items.length) {
          el.replaceChildren(...c.items.map((t) => new Option(t)));
        }
        if (document.activeElement !== el) el.selectedIndex = c.selection;
        break;
      }
      case "trackbar":
        el.setAttribute("aria-label", c.name);
        el.disabled = disabled;
        el.min = String(Math.min(c.min, c.max));
        el.max = String(Math.max(c.min, c.max));
        if (!el.matches(":active")) el.value = String(c.position);
        break;
      case "edit":
        el.setAttribute("aria-label", c.name);
        el.disabled = disabled;
        if (document.activeElement !== el) el.value = c.text;
        break;
      default:
        el.textContent = c.text;
        el.style.textAlign = c.align || "left";
        if (c.kind !== "text") el.setAttribute("aria-label", c.name);
        break;
    }
  }

  // The smallest group box that holds all of the control, if any.
  function enclosingGroup(controls, c) {
    let best = null;
    const r = c.units;
    for (const g of controls) {
      if (g.kind !== "groupbox" || g.handle === c.handle) continue;
      const u = g.units;
      const inside = r.x >= u.x && r.y >= u.y && r.x + r.width <= u.x + u.width && r.y + r.height <= u.y + u.height;
      const smaller = !best || u.width * u.height < best.units.width * best.units.height;
      if (inside && smaller && !(c.kind === "groupbox" && u.width * u.height <= r.width * r.height)) best = g;
    }
    return best;
  }

  function makeWindow(win) {
    const section = document.createElement("section");
    section.className = "window";
    section.id = `window-${win.handle}`;
    section.dataset.handle = win.handle;
    section.setAttribute("role", "dialog");
    const bar = document.createElement("div");
    bar.className = "titlebar";
    const title = document.createElement("h2");
    const close = document.createElement("button");
    close.type = "button";
    close.className = "close";
    close.textContent = "\u00d7";
    close.setAttribute("aria-label", "Close");
    close.addEventListener("click", () => input(win.handle, null, "close"));
    bar.append(title, close);
    const client = document.createElement("div");
    client.className = "client";
    section.append(bar, client);
    section.addEventListener("keydown", (e) => {
      if (e.key === "Escape") input(win.handle, null, "escape");
      // Enter outside a button presses the default button, as in a dialog.
      if (e.key === "Enter" && !(e.target instanceof HTMLButtonElement)) {
        const button = section.querySelector('button.control[data-default="true"]:not(:disabled)');
        // What was typed goes first (typing replaces the text, so twice is harmless).
        if (e.target instanceof HTMLInputElement && e.target.type === "text") {
          e.target.dispatchEvent(new Event("change"));
        }
        if (button) button.click();
      }
    });
    return section;
  }

  function drawWindows(windows) {
    const root = $("windows");
    const seen = new Set();
    for (const win of windows) {
      seen.add(win.handle);
      let section = document.getElementById(`window-${win.handle}`);
      if (!section) {
        section = makeWindow(win);
        root.append(section);
      }
      section.setAttribute("aria-label", win.title);
      section.setAttribute("aria-disabled", String(!win.enabled));
      section.querySelector(".titlebar h2").textContent = win.title;
      const client = section.querySelector(".client");
      client.style.width = `calc(var(--du-x) * ${win.size.width})`;
      client.style.height = `calc(var(--du-y) * ${win.size.height})`;
      const present = new Set();
      // Group boxes first, so that what lies inside one can go into it.
      const ordered = win.controls.filter((c) => c.kind === "groupbox")
        .concat(win.controls.filter((c) => c.kind !== "groupbox"));
      for (const c of ordered) {
        present.add(c.handle);
        let el = document.getElementById(`control-${c.handle}`);
        if (el && el.dataset.kind !== c.kind) {
          el.remove();
          el = null;
        }
        if (!el) el = makeControl(win, c);
        const group = enclosingGroup(win.controls, c);
        const container = group ? document.getElementById(`control-${group.handle}`) : client;
        if (el.parentElement !== container) container.append(el);
        updateControl(el, c, group ? group.units : { x: 0, y: 0 });
      }
      for (const el of Array.from(client.querySelectorAll(".control"))) {
        if (!present.has(el.dataset.handle)) el.remove();
      }
    }
    for (const section of Array.from(root.children)) {
      if (!seen.has(section.dataset.handle)) section.remove();
    }
  }

  function drawTray(tray) {
    const root = $("tray");
    root.replaceChildren(
      ...tray.map((icon) => {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "tray-icon";
        button.id = `tray-${icon.key}`;
        button.setAttribute("aria-label", icon.tip);
        button.title = icon.tip;
        const img = document.createElement("img");
        img.src = icon.icon;
        img.alt = "";
        button.append(img);
        const send = (event) => post("/api/tray", { key: icon.key, event });
        button.addEventListener("click", (e) => {
          if (e.detail <= 1) send("click");
        });
        button.addEventListener("dblclick", () => send("double-click"));
        button.addEventListener("contextmenu", (e) => {
          e.preventDefault();
          send("right-click");
        });
        return button;
      }),
    );
    const first = tray[0];
    document.title = first ? first.tip : "Desktop";
    $("favicon").href = first ? first.icon : "/favicon.png";
  }

  function drawMenus(menus) {
    $("menus").replaceChildren(
      ...menus.map((menu) => {
        const div = document.createElement("div");
        div.className = "popup";
        div.id = `menu-${menu.id}`;
        div.setAttribute("role", "menu");
        div.setAttribute("aria-label", "Menu");
        for (const item of menu.items) {
          if (item.separator) {
            const hr = document.createElement("hr");
            hr.setAttribute("role", "separator");
            div.append(hr);
            continue;
          }
          const button = document.createElement("button");
          button.type = "button";
          button.setAttribute("role", item.checked ? "menuitemcheckbox" : "menuitem");
          if (item.checked) button.setAttribute("aria-checked", "true");
          button.textContent = item.text;
          button.disabled = !item.enabled;
          if (item.default) button.style.fontWeight = "bold";
          button.addEventListener("click", () => post(`/api/menus/${menu.id}`, { choice: item.id }));
          div.append(button);
        }
        const dismiss = document.createElement("button");
        dismiss.type = "button";
        dismiss.textContent = "Dismiss";
        dismiss.className = "dismiss";
        dismiss.addEventListener("click", () => post(`/api/menus/${menu.id}`, { choice: 0 }));
        div.append(dismiss);
        div.addEventListener("keydown", (e) => {
          if (e.key === "Escape") post(`/api/menus/${menu.id}`, { choice: 0 });
        });
        return div;
      }),
    );
  }

  function drawBoxes(boxes) {
    const pending = boxes.filter((b) => b.state === "shown");
    $("pending-boxes").replaceChildren(
      ...pending.map((box) => {
        const div = document.createElement("div");
        div.className = "box";
        div.id = `box-${box.id}`;
        div.dataset.icon = box.icon;
        div.setAttribute("role", "alertdialog");
        div.setAttribute("aria-label", box.caption);
        const h = document.createElement("h2");
        h.textContent = box.caption;
        const p = document.createElement("p");
        p.className = "box-text";
        p.textContent = box.text;
        const buttons = document.createElement("div");
        buttons.className = "box-buttons";
        for (const b of box.buttons) {
          const button = document.createElement("button");
          button.type = "button";
          button.textContent = b.label;
          if (b.default) button.classList.add("default");
          button.addEventListener("click", () => post(`/api/boxes/${box.id}`, { button: b.id }));
          buttons.append(button);
        }
        div.append(h, p, buttons);
        return div;
      }),
    );
    $("box-list").replaceChildren(
      ...boxes.map((box) => {
        const li = document.createElement("li");
        li.dataset.state = box.state;
        li.textContent = `${box.caption}: ${box.text} \u2014 ${box.state}${box.answer ? ` (${box.answer})` : ""}`;
        return li;
      }),
    );
  }

  function drawHelp(help) {
    $("help-list").replaceChildren(
      ...help.map((h) => {
        const li = document.createElement("li");
        li.setAttribute("role", "note");
        li.textContent = `Help: ${h.file}, topic ${h.topic}`;
        return li;
      }),
    );
  }

  async function drawDocuments(list) {
    const root = $("documents");
    for (const { name, version } of list) {
      if (documentVersions.get(name) === version) continue;
      const response = await fetch(`/api/documents/${name}`);
      if (!response.ok) continue;
      const doc = await response.json();
      documentVersions.set(name, version);
      let container = document.getElementById(`document-${name}`);
      if (!container) {
        container = document.createElement("div");
        container.className = "document";
        container.id = `document-${name}`;
        container.dataset.name = name;
        root.append(container);
      }
      if (window.recvPanel && typeof window.recvPanel.render === "function") {
        window.recvPanel.render(container, name, doc);
      } else {
        let pre = container.querySelector("pre");
        if (!pre) {
          pre = document.createElement("pre");
          pre.className = "document";
          container.append(pre);
        }
        pre.textContent = JSON.stringify(doc, null, 2);
      }
    }
  }

  async function refresh() {
    if (fetching) {
      again = true;
      return;
    }
    fetching = true;
    try {
      do {
        again = false;
        const response = await fetch("/api/desktop");
        if (!response.ok) break;
        const desktop = await response.json();
        drawTray(desktop.tray);
        drawMenus(desktop.menus);
        drawBoxes(desktop.boxes);
        drawWindows(desktop.windows);
        drawHelp(desktop.help);
        // The program's wait cursor: the page shows it and says it is busy.
        document.body.dataset.cursor = desktop.cursor;
        document.body.setAttribute("aria-busy", desktop.cursor === "wait" ? "true" : "false");
        await drawDocuments(desktop.documents);
        document.body.dataset.change = String(desktop.change);
      } while (again);
    } catch (error) {
      document.body.dataset.error = String(error && error.stack ? error.stack : error);
    } finally {
      fetching = false;
    }
  }

  function connect() {
    const events = new EventSource("/api/events");
    events.addEventListener("open", () => {
      $("connection").textContent = "live";
    });
    events.addEventListener("change", () => refresh());
    events.addEventListener("error", () => {
      $("connection").textContent = "reconnecting";
    });
  }

  refresh();
  connect();
})();
