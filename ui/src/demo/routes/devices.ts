import { findOr404, route, type Route } from './kit';

// Listing, this device and signing a device out are base routes; other devices change here.
export const deviceRoutes: Route[] = [
  route('PATCH', /^\/devices\/([^/]+)$/, ({ state, params: [id], body }) => {
    const device = findOr404(state.devices, id, 'no such device');
    if (typeof body.previews === 'boolean') device.previews = body.previews;
    return device;
  }),
];
